#!/usr/bin/env python3
"""The terminal session end to end: the real orvantex in tmux, COM1 on the
built-in virtual modem, which dials a TCP server of this test on 127.0.0.1.

Checks: Terminal Mode dials and sees CONNECT, the session starts with its
status line, text goes both ways, Alt+H and Yes hang up, and a remote that
closes the connection ends the session after the carrier-loss debounce.

With --measure it also streams 10 MB of TELETYPE text and prints the bytes per
second and the CPU time the program used (not a pass/fail check).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else "build")
MEASURE = "--measure" in sys.argv
SESSION = "orvx-session-%d" % os.getpid()


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SESSION] + list(args), check=check, capture_output=True, text=True)


def screen():
    return tmux("capture-pane", "-p", "-t", SESSION).stdout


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
    tmux("send-keys", "-t", SESSION, "-l", text)


class Remote:
    """A TCP server playing the remote system: one connection at a time."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.conn = None
        self.received = b""
        self.closed_by_peer = threading.Event()
        self.accepted = threading.Event()
        self.lock = threading.Lock()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.conn = conn
                self.received = b""
            self.closed_by_peer.clear()
            self.accepted.set()
            while True:
                try:
                    data = conn.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self.closed_by_peer.set()
                    break
                with self.lock:
                    self.received += data

    def send(self, data):
        self.conn.sendall(data)

    def got(self):
        with self.lock:
            return self.received

    def close_connection(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()


def wait_until(cond, what, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def start_program(home):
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
    # The program's own pid, for the CPU measurement.
    return int(tmux("list-panes", "-t", SESSION, "-F", "#{pane_pid}").stdout.split()[0])


def enter_terminal_mode_and_dial(remote):
    keys("T")
    wait_text("Terminal Mode")
    type_text("ATDT127.0.0.1:%d" % remote.port)
    keys("Enter")
    remote.accepted.wait(10)
    assert remote.accepted.is_set(), "the modem never connected"
    remote.accepted.clear()
    return wait_text(" Online ")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def main():
    home = tempfile.mkdtemp(prefix="orvx-e2e-")
    # No protocol warning in the way.
    open(os.path.join(home, "ORVANTEX.PRO"), "w").close()
    remote = Remote()
    try:
        pid = start_program(home)
        wait_text("MAIN MENU")

        # Dial, see CONNECT, the session begins with its status line.
        s = enter_terminal_mode_and_dial(remote)
        status = s.splitlines()[24] if len(s.splitlines()) >= 25 else ""
        # The factory default entry: ANSI-BBS at 1200 baud, 8 data bits, no parity.
        assert "Online" in status and "ANSI BBS" in status, status
        assert "1200-8-N-1" in status, status
        wait_for(lambda s: "00:00:00" not in s.splitlines()[24], "the clock to run")

        # Remote to screen.
        remote.send(b"Hello from the remote side\r\n")
        wait_text("Hello from the remote side")
        # Keys to remote.
        type_text("ping")
        wait_until(lambda: b"ping" in remote.got(), "typed keys at the remote")

        # Keys still reach the remote while it floods the line.
        flooding = threading.Event()
        flooding.set()

        def flood():
            chunk = b"flood flood flood flood flood flood flood flood flood flood\r\n" * 64
            while flooding.is_set():
                try:
                    remote.send(chunk)
                except OSError:
                    return

        feeder = threading.Thread(target=flood, daemon=True)
        feeder.start()
        time.sleep(0.5)
        t0 = time.time()
        type_text("during")
        wait_until(lambda: b"during" in remote.got(), "keys typed during a flood", timeout=5)
        key_latency = time.time() - t0
        flooding.clear()
        feeder.join(5)
        print("a key typed during a flood reached the remote in %.2f s" % key_latency)

        # Alt+H and Yes hang up: the remote sees the connection close.
        keys("M-h")
        wait_text("Hang-up?")
        keys("Y")
        remote.closed_by_peer.wait(10)
        assert remote.closed_by_peer.is_set(), "hang-up did not drop the connection"
        wait_text("MAIN MENU")

        # A remote that closes the connection ends the session (after ~2.5 s).
        enter_terminal_mode_and_dial(remote)
        remote.send(b"bye\r\n")
        wait_text("bye")
        t0 = time.time()
        remote.close_connection()
        wait_text("MAIN MENU", timeout=15)
        took = time.time() - t0
        assert took >= 2.0, "session ended before the carrier debounce (%.1f s)" % took

        if MEASURE:
            enter_terminal_mode_and_dial(remote)
            keys("M-t")  # ANSI-BBS to TELETYPE
            wait_for(lambda s: "TELETYPE" in s.splitlines()[24], "TELETYPE")
            line = b"".join(b"%05d The quick brown fox jumps over the lazy dog 0123456789\r\n" % i
                            for i in range(200))
            total = 10 * 1024 * 1024
            marker = b"END-OF-STREAM"
            cpu0 = cpu_seconds(pid)
            t0 = time.time()
            sent = 0
            while sent < total:
                remote.send(line)
                sent += len(line)
            remote.send(b"\r\n" + marker + b"\r\n")
            wait_text(marker.decode(), timeout=300)
            elapsed = time.time() - t0
            cpu = cpu_seconds(pid) - cpu0
            print("stream: %d bytes in %.2f s = %.0f bytes/s; program CPU %.2f s (%.0f%%)"
                  % (sent, elapsed, sent / elapsed, cpu, 100 * cpu / elapsed))
            keys("M-h")
            wait_text("Hang-up?")
            keys("Y")
            wait_text("MAIN MENU")
        print("session e2e: ok")
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
