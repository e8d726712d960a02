#!/usr/bin/env python3
"""ANSI-BBS end to end: the real orvantex in tmux dials a TCP server of this
test on 127.0.0.1 through the built-in virtual modem; the server sends real
ANSI screens as a board does (bare LF as CR LF, SAUCE record included).

Checks: the screen shows the picture where the emulation rules put it, the
1Ah end mark and the SAUCE record after it show as glyphs, ESC[2J sends the
old screen into the flash-back buffer, Alt+F replays it, and Esc returns to
the session with its screen intact; after the session the main menu's
Flash-back shows its last screen.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "ansi")
SESSION = "orvx-ansi-%d" % os.getpid()


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SESSION] + list(args), check=check, capture_output=True, text=True)


def screen():
    return tmux("capture-pane", "-p", "-t", SESSION).stdout


def rows():
    lines = screen().split("\n")
    return (lines + [""] * 25)[:25]


def wait_for(predicate, what, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        s = screen()
        if predicate(s):
            return s
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, screen()))


def wait_text(text, timeout=10.0):
    return wait_for(lambda s: text in s, repr(text), timeout)


def keys(*k):
    tmux("send-keys", "-t", SESSION, *k)


def type_text(text):
    # In pieces: the keyboard buffer holds 15 keys.
    for i in range(0, len(text), 8):
        tmux("send-keys", "-t", SESSION, "-l", text[i:i + 8])
        time.sleep(0.1)


class Remote:
    """A TCP server playing the board: one connection."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.conn = None
        self.accepted = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        conn, _ = self.sock.accept()
        self.conn = conn
        self.accepted.set()
        while conn.recv(4096):
            pass

    def send(self, data):
        self.conn.sendall(data)


def board_file(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        data = f.read()
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    home = tempfile.mkdtemp(prefix="orvx-e2e-ansi-")
    remote = Remote()
    try:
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
        s = wait_for(lambda s: "MAIN MENU" in s or "Press any key" in s, "the main menu")
        if "Press any key" in s:  # no protocol file in a fresh home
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
        status = wait_text(" Online ").split("\n")[24]
        if "ANSI BBS" not in status:
            keys("M-t")  # the session's emulation toggle
            wait_for(lambda s: "ANSI BBS" in s.split("\n")[24], "ANSI BBS on the status line")

        # Tetris: every row placed by CUP; row 22 ends "made by: jojo" at 65.
        remote.send(b"\x1b[2J" + board_file("x84-tetris.ans"))
        wait_text("made by: jojo")
        r = rows()
        assert r[21][64:77] == "made by: jojo", repr(r[21])
        assert r[11][4:9] == "level", repr(r[11])

        # ESC[2J puts it into flash-back; then a screen ending in a SAUCE
        # record: 23 line ends, then 1Ah and the 128-byte record fill row 24
        # and wrap, scrolling the picture up one row.
        remote.send(b"\x1b[0m\x1b[2J" + board_file("moebius-numpad_mappings.ans"))
        wait_text("SAUCE00")
        r = rows()
        assert r[4][30:50] == "Numpad Key Mappings:", repr(r[4])
        assert r[22].startswith("\u2192SAUCE00Numpad Mappings"), repr(r[22])
        assert "ANSI BBS" in r[24], "the status line survived: %r" % r[24]

        # Alt+F: the replay shows the newest 24 lines of the buffer: the
        # tetris screen (one row up: the moebius scroll pushed its blank
        # first row after it) and its help line.
        keys("M-f")
        wait_text("Replay")
        r = rows()
        assert "PGUP, PGDN, HOME, END or ESC" in r[24], repr(r[24])
        assert r[20][64:77] == "made by: jojo", repr(r[20])
        keys("Escape")
        wait_for(lambda s: "Replay" not in s, "the replay to end")
        r = rows()
        assert r[4][30:50] == "Numpad Key Mappings:", repr(r[4])
        assert "ANSI BBS" in r[24], repr(r[24])

        # The session's end puts its last screen into the buffer; the main
        # menu's Flash-back shows it.
        keys("M-h")
        wait_text("Hang-up?")
        keys("Y")
        wait_text("MAIN MENU")
        keys("F")
        try:
            wait_text("Replay", timeout=2)
        except AssertionError:
            keys("Enter")  # the item is highlighted: choose it
            wait_text("Replay")
        r = rows()
        assert r[4][30:50] == "Numpad Key Mappings:", repr(r[4])
        assert r[22].startswith("\u2192SAUCE00"), repr(r[22])
        keys("Escape")
        wait_text("MAIN MENU")
        print("ansi e2e: ok")
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
