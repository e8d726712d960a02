#!/usr/bin/env python3
"""A caller's whole visit over telnet: a small telnet client on 127.0.0.1
(BINARY agreed both ways, IAC escaped) calls the board that orvantex runs in
tmux; its side runs lrzsz's rz and sz for the transfers.

Checks: the caller lists the download area, downloads a megabyte by ZMODEM
and it arrives whole, uploads one that lands whole in the upload path; runs a
shell-script door that reads DOOR.SYS and talks to the caller, and is back in
the doors menu with the drop files gone; then opens a door that ignores
hang-ups and TERM and drops the line: host mode is waiting for the next call
within seconds, with the door's processes gone. The sysop gets a shell on
the line with S, is back in the menu after exit, and a shell that shrugs off
the hang-up of a dropped line is ended too.
"""
import os
import random
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import threading
import time

import harness as h
from test_host import MAIN_PROMPT, NAME_PROMPT, SAMPLES, WAITING, free_port, host_config

SAMPLE_PROTOCOLS = os.path.join(h.HERE, "..", "..", "samples", "ORVANTEX.PRO")
DOWNLOAD_PATH, UPLOAD_PATH = 2181, 2246  # offsets of the host paths in ORVANTEX.CNF
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3


class TelnetCaller:
    """A telnet client that agrees to BINARY, ECHO and SGA and refuses the
    rest; received data collects for wait(), or goes to a running program."""

    def __init__(self, port, source=None):
        # source: the loopback address the call comes from (limits count by address).
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT,
                                             source_address=(source, 0) if source else None)
        self.sock.settimeout(None)
        self.data = b""
        self.everything = b""  # also what went to a running program
        self.seen = 0  # data before this has been waited for
        self.lock = threading.Lock()
        self.child = None
        self.closed = threading.Event()
        self.state = "data"
        self.answered = set()
        threading.Thread(target=self._read, daemon=True).start()

    def _negotiate(self, cmd, opt):
        if cmd in (DO, DONT):
            reply = WILL if cmd == DO and opt in (BINARY, SGA) else WONT
        else:
            reply = DO if cmd == WILL and opt in (BINARY, ECHO, SGA) else DONT
        if (reply, opt) not in self.answered:
            self.answered.add((reply, opt))
            self.sock.sendall(bytes([IAC, reply, opt]))

    def _decode(self, chunk):
        out = bytearray()
        for b in chunk:
            s = self.state
            if s == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif s == "iac":
                if b == IAC:
                    out.append(b)
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.cmd = b
                    self.state = "opt"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif s == "opt":
                self._negotiate(self.cmd, b)
                self.state = "data"
            elif s == "sb":
                self.state = "sb_iac" if b == IAC else "sb"
            elif s == "sb_iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed.set()
                return
            data = self._decode(chunk)
            with self.lock:
                self.everything += data
                if self.child is not None:
                    try:
                        self.child.stdin.write(data)
                        self.child.stdin.flush()
                        continue
                    except (BrokenPipeError, ValueError):
                        self.child = None  # it has ended: what follows is the board's again
                self.data += data

    def send(self, data):
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def wait(self, text, timeout=h.TIMEOUT):
        want = text.encode()
        end = time.monotonic() + timeout
        while True:
            with self.lock:
                at = self.data.find(want, self.seen)
                if at >= 0:
                    self.seen = at + len(want)
                    return self.data.decode("latin-1")
            assert time.monotonic() < end, "%r never came; last: %r" % (text, self.data[-300:])
            assert not self.closed.is_set(), "the line closed waiting for %r: %r" % (text, self.data[-300:])
            time.sleep(0.02)

    def answer(self, text, then):
        self.send(text.encode() + b"\r")
        return self.wait(then)

    def run(self, args, cwd, timeout=120):
        """A program on the line, fed what arrives (from what was not yet
        waited for on), its output sent escaped."""
        log = open(os.path.join(cwd, "caller.log"), "ab")
        child = subprocess.Popen(args, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        with self.lock:
            child.stdin.write(self.data[self.seen:])
            child.stdin.flush()
            self.seen = len(self.data)
            self.child = child

        def pump():
            while True:
                chunk = os.read(child.stdout.fileno(), 65536)
                if not chunk:
                    return
                self.send(chunk)

        p = threading.Thread(target=pump, daemon=True)
        p.start()
        status = child.wait(timeout)
        # From its end on, what arrives is the board's again.
        with self.lock:
            self.child = None
        p.join(10)
        return status

    def hang_up(self):
        # shutdown first: the reader thread's recv would keep the socket open.
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


def pids_running(argv):
    """The processes whose command line is argv."""
    want = ("\0".join(argv) + "\0").encode()
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    if f.read() == want:
                        found.append(int(name))
            except OSError:
                pass
    return found


def gone(pid):
    """Ended (a zombie waiting for whoever inherited it counts)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def board(t):
    for name in os.listdir(SAMPLES):
        shutil.copy(os.path.join(SAMPLES, name), t.path(name))
    with open(SAMPLE_PROTOCOLS) as f:
        t.write("ORVANTEX.PRO", f.read())
    rec = bytearray(host_config(t.home))
    for offset, name in ((DOWNLOAD_PATH, "down"), (UPLOAD_PATH, "up")):
        os.mkdir(t.path(name))
        path = t.path(name).encode()
        assert len(path) < 65
        rec[offset:offset + 65] = path + bytes(65 - len(path))
    t.write("ORVANTEX.CNF", bytes(rec))
    os.mkdir(t.path("doors"))
    t.write("doors/talk.sh",
            "#!/bin/sh\n"
            "name=$(sed -n 10p DOOR.SYS | tr -d '\\r')\n"
            "printf 'Hello from the door, %s\\n' \"$name\"\n"
            "printf 'Calls %s, last %s %s.\\n' \"$(sed -n 16p DOOR.SYS | tr -d '\\r')\" "
            "\"$(sed -n 17p DOOR.SYS | tr -d '\\r')\" \"$(sed -n 45p DOOR.SYS | tr -d '\\r')\"\n"
            "printf 'Say something: '\n"
            "read line\n"
            "printf 'You said: %s\\n' \"$line\"\n")
    t.write("doors/stuck.sh",
            "#!/bin/sh\n"
            "trap '' HUP TERM\n"
            "sleep 1000 &\n"
            "echo \"$$ $!\" > stuck.pids\n"
            "echo 'Stuck door here'\n"
            "while :; do sleep 1; done\n")
    for name in ("talk.sh", "stuck.sh"):
        os.chmod(t.path("doors/" + name), 0o755)
    t.write("DOORS.HST", "0;N;2;Talking door;%s/talk.sh\r\n0;Y;2;Stuck door;%s/stuck.sh\r\n" %
            (t.path("doors"), t.path("doors")))
    port = free_port()
    term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port)
    term.wait_text(WAITING)
    return term, port


def log_on(c):
    c.wait(NAME_PROMPT)
    c.answer("Dora Door", "Is that correct? Y/N:")
    c.answer("y", "Are you a new user? Y/N:")
    c.answer("y", "Enter the Password you wish to use:")
    c.answer("Pw1234", "Correct? Y/N:")
    c.answer("y", "Do you want ANSI colour displays? Y/N:")
    c.answer("n", MAIN_PROMPT)


def test_transfers_and_doors_over_telnet():
    if not shutil.which("sz") or not shutil.which("rz"):
        raise AssertionError("lrzsz is missing")
    with h.Setup("host-doors") as t:
        term, port = board(t)
        rnd = random.Random(22)
        big = bytes(rnd.getrandbits(8) for _ in range(1 << 20))
        t.write("down/BIG.BIN", big)
        mine = os.path.join(t.scratch.root, "caller")
        os.mkdir(mine)
        up = bytes(rnd.getrandbits(8) for _ in range(300000)) + b"\xff\xff\x18\r\n" * 100
        with open(os.path.join(mine, "UP.BIN"), "wb") as f:
            f.write(up)

        c = TelnetCaller(port)
        log_on(c)
        c.answer("f", "FILES")
        c.answer("w", "File mask:")
        c.answer("*", "BIG")
        c.wait("FILES", timeout=30)  # the board rests 2 s after a transfer
        # Download by ZMODEM: the caller's rz takes it.
        c.answer("d", "Select:")
        c.answer("z", "File/s to Download:")
        c.answer("BIG.BIN", "Log-off after download? Y/N:")
        c.answer("n", "Waiting to send...")
        start = time.monotonic()
        assert c.run(["rz", "-b"], mine) == 0
        down_s = time.monotonic() - start
        with open(os.path.join(mine, "BIG.BIN"), "rb") as f:
            assert f.read() == big
        c.wait("FILES", timeout=30)  # the board rests 2 s after a transfer
        # Upload: the caller's sz sends, the file lands in the upload path.
        c.answer("u", "Is this a private upload? Y/N:")
        c.answer("n", "Select:")
        c.answer("z", "File/s to Upload:")
        c.answer("UP.BIN", "Description:")
        c.answer("A test upload", "Log-off after upload? Y/N:")
        c.answer("n", "Waiting to receive...")
        start = time.monotonic()
        assert c.run(["sz", "-b", "UP.BIN"], mine) == 0
        up_s = time.monotonic() - start
        c.wait("FILES", timeout=30)  # the board rests 2 s after a transfer
        with open(t.path("up/UP.BIN"), "rb") as f:
            assert f.read() == up
        assert [n for n in os.listdir(t.path("up")) if n.startswith(".")] == []
        c.answer("q", MAIN_PROMPT)

        # A door that reads DOOR.SYS and talks to the caller.
        c.answer("d", "Talking door")
        c.wait("DOOR:")
        c.answer("o", "Open Door No:")
        c.answer("1", "Hello from the door, DORA DOOR")
        c.wait("Calls 1, last 01/01/80 00:00.")  # a new user's first call
        c.wait("Say something:")
        c.answer("the door works", "You said: the door works")
        c.wait("DOOR:")
        assert sorted(os.listdir(t.path("doors"))) == ["stuck.sh", "talk.sh"]

        # A door that shrugs off the hang-up; the caller drops the line.
        c.answer("o", "Open Door No:")
        c.answer("2", "Stuck door here")
        h.poll_until(lambda: os.path.exists(t.path("doors/stuck.pids")), "the stuck door's pids")
        with open(t.path("doors/stuck.pids")) as f:
            pids = [int(p) for p in f.read().split()]
        assert len(pids) == 2 and not any(gone(p) for p in pids)
        start = time.monotonic()
        c.hang_up()
        term.wait_text(WAITING, timeout=30)
        back_s = time.monotonic() - start
        h.poll_until(lambda: all(gone(p) for p in pids), "the door's processes ended", timeout=5)
        for drop in ("DOOR.SYS", "DOOR32.SYS", "PCBOARD.SYS"):
            assert not os.path.exists(t.path("doors/" + drop)), drop

        # The next caller gets the board. Dora's record says her last call
        # was long ago: her door hears of that call, and that this is her second.
        users = bytearray(open(t.path("USER.HST"), "rb").read())
        assert users.startswith(b"DORA DOOR\0") and len(users) == 73, users
        users[61:69] = struct.pack("<II", 900628, 9 * 3600 + 15 * 60)
        t.write("USER.HST", bytes(users))
        c2 = TelnetCaller(port)
        c2.wait(NAME_PROMPT)
        c2.answer("Dora Door", "Password:")
        c2.answer("Pw1234", MAIN_PROMPT)
        c2.answer("d", "DOOR:")
        c2.answer("o", "Open Door No:")
        c2.answer("1", "Hello from the door, DORA DOOR")
        c2.wait("Calls 2, last 06/28/90 09:15.")
        c2.hang_up()
        print("1 MB down in %.1f s, 0.3 MB up in %.1f s; waiting again %.1f s after the drop" %
              (down_s, up_s, back_s))


def test_the_sysops_shell_over_telnet():
    with h.Setup("host-shell") as t:
        # The sysop's record, of the older kind with its password in clear.
        rec = bytearray(73)
        rec[0:10] = b"SAM SYSOP\0"
        rec[41:48] = b"OWNPASS"
        rec[58] = 9
        t.write("USER.HST", bytes(rec))
        term, port = board(t)
        c = TelnetCaller(port)
        c.wait(NAME_PROMPT)
        c.answer("Sam Sysop", "Password:")
        c.answer("Board2026", "Visible Log-in? Y/N:")
        c.answer("y", MAIN_PROMPT)
        c.answer("s", "Type 'EXIT' to return from shell...")
        c.send(b"echo shell-$((6*7)) in $PWD\r")
        c.wait("shell-42 in")
        # Jobs that leave the shell's group and session end with it too.
        stray = "778%d" % port  # one of our own, whatever runs beside us
        c.send(b"(trap '' HUP TERM; exec sleep 777) & echo job=$!\r")
        m = h.poll_until(lambda: re.search(rb"job=(\d+)\r?\n", c.data), "the job's pid")
        job = int(m.group(1))
        c.send(b"setsid sleep %s &\r" % stray.encode())
        escaped = h.poll_until(lambda: pids_running(["sleep", stray]), "the escaped sleep")[0]
        assert not gone(job) and not gone(escaped)
        try:
            c.answer("exit", MAIN_PROMPT)
            h.poll_until(lambda: gone(job) and gone(escaped), "the shell's jobs ended", timeout=10)
        finally:
            for pid in (job, escaped):
                if not gone(pid):
                    os.kill(pid, signal.SIGKILL)
        # Back on the board's own line handling: the menu answers.
        c.answer("o", "OPTIONS:")
        c.answer("q", MAIN_PROMPT)

        # A shell left running when the line drops is ended, and the board waits again.
        c.answer("s", "Type 'EXIT' to return from shell...")
        c.send(b"trap '' HUP TERM; echo $$ > %s/shell.pid; echo ready\r" % t.home.encode())
        c.wait("ready")
        with open(t.path("shell.pid")) as f:
            pid = int(f.read())
        c.hang_up()
        term.wait_text(WAITING, timeout=30)
        h.poll_until(lambda: gone(pid), "the shell ended", timeout=5)


if __name__ == "__main__":
    h.run(test_transfers_and_doors_over_telnet, test_the_sysops_shell_over_telnet)
