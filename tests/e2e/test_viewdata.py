#!/usr/bin/env python3
"""VIEWDATA end to end: the real orvantex in tmux, started with an
ORVANTEX.CNF whose default entry is VIEWDATA, dials a TCP server of this test
on 127.0.0.1 through the built-in virtual modem; the server sends a real
videotex frame, its first attribute split from its ESC by a pause.

Checks: the frame's text in the left 40 columns where the rules put it, with
the on-line options panel beside it; Ctrl+R reveals the concealed text; Alt+T
opens the "Terminal" menu, its TELETYPE choice leaves VIEWDATA, and Alt+T
comes back and sends "*00" to the remote.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "viewdata")
SESSION = "orvx-vd-%d" % os.getpid()
CONFIG_SIZE = 2380


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SESSION] + list(args), check=check, capture_output=True, text=True)


def screen():
    return tmux("capture-pane", "-p", "-t", SESSION).stdout


def rows():
    lines = screen().split("\n")
    return [(l + " " * 80)[:80] for l in (lines + [""] * 25)[:25]]


def wait_for(predicate, what, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, screen()))


def wait_text(text, timeout=10.0):
    wait_for(lambda: text in screen(), repr(text), timeout)


def keys(*k):
    tmux("send-keys", "-t", SESSION, *k)


def type_text(text):
    # In pieces: the keyboard buffer holds 15 keys.
    for i in range(0, len(text), 8):
        tmux("send-keys", "-t", SESSION, "-l", text[i:i + 8])
        time.sleep(0.1)


def config_bytes():
    """Default colours, COM1, and a default entry for VIEWDATA at 9600 8N1."""
    rec = bytearray(CONFIG_SIZE)
    struct.pack_into("<6H", rec, 0, 11, 0, 11, 1, 0, 3)
    rec[12:20] = bytes([0xB1] * 8)
    struct.pack_into("<H", rec, 21, 1)  # COM1
    struct.pack_into("<HH", rec, 25, 10, 1)  # redial delay, flash-back pages
    entry = 29
    struct.pack_into("<HHH", rec, entry + 90, 1, 9600, 8)  # prefix, speed, data bits
    struct.pack_into("<H", rec, entry + 97, 1)  # stop bits
    rec[entry + 99] = 0  # no handshake
    rec[entry + 100] = 2  # VIEWDATA
    rec[entry + 105] = 1  # destructive BS
    struct.pack_into("<H", rec, entry + 107, 50)
    return bytes(rec)


class Remote:
    """A TCP server playing the videotex service: one connection."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.conn = None
        self.received = b""
        self.accepted = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        conn, _ = self.sock.accept()
        self.conn = conn
        self.accepted.set()
        while True:
            data = conn.recv(4096)
            if not data:
                break
            self.received += data

    def send(self, data):
        self.conn.sendall(data)


def main():
    home = tempfile.mkdtemp(prefix="orvx-e2e-vd-")
    remote = Remote()
    try:
        with open(os.path.join(home, "ORVANTEX.CNF"), "wb") as f:
            f.write(config_bytes())
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "COMSPEC": "/bin/sh",
            "ORVANTEX_COM1": "modem",
        }
        cmd = " ".join("%s=%s" % kv for kv in env.items()) + " " + os.path.join(BUILD, "orvantex")
        tmux("new-session", "-d", "-s", SESSION, "-x", "80", "-y", "25", "-c", home, "env -i " + cmd)
        wait_for(lambda: "MAIN MENU" in screen() or "Press any key" in screen(), "the main menu")
        if "Press any key" in screen():  # no protocol file in a fresh home
            keys("Space")
            wait_text("MAIN MENU")
        keys("T")
        try:
            wait_text("Terminal Mode", timeout=2)
        except AssertionError:
            keys("Enter")  # the item is highlighted: choose it
            wait_text("Terminal Mode")
        type_text("ATDT127.0.0.1:%d" % remote.port)
        keys("Enter")
        remote.accepted.wait(10)
        assert remote.accepted.is_set(), "the modem never connected"
        wait_text("VIEWDATA")
        wait_text("Snap Frame Image")

        with open(os.path.join(FIXTURES, "telstar-91a-testpage.vd"), "rb") as f:
            frame = f.read()
        # 0Ch 0Ch 14h ESC, a pause long enough for idle ticks, then the rest.
        remote.send(frame[:4])
        time.sleep(0.4)
        remote.send(frame[4:])
        wait_for(lambda: rows()[17][0:12] == "White Yellow", "the colour names in row 18")
        r = rows()
        # Row 1: a letter after each colour code, the page number at 26.
        assert r[0][0:14] == " T E L S T A R", repr(r[0])
        assert r[0][25:28] == "91a", repr(r[0])
        # Row 24: concealed text blank, flashing text shown.
        assert r[23][2:9] == " " * 7, repr(r[23])
        assert r[23][10:15] == "Flash", repr(r[23])
        # The panel stays beside the frame.
        assert "Snap Frame Image" in "".join(row[40:] for row in r), screen()

        keys("C-r")
        wait_for(lambda: rows()[23][2:9] == "Conceal", "the revealed text")

        keys("M-t")
        wait_text("TELETYPE")
        keys("T")
        wait_for(lambda: " TELETYPE" in rows()[24], "TELETYPE on the status line")
        remote.received = b""
        keys("M-t")
        wait_for(lambda: b"*00" in remote.received, "*00 sent to the remote")
        wait_for(lambda: " VIEWDATA" in rows()[24], "VIEWDATA on the status line")

        keys("M-h")
        wait_text("Hang-up?")
        keys("Y")
        wait_text("MAIN MENU")
        print("viewdata e2e: ok")
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
