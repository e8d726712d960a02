"""A scripted caller of the board, for the tests and the benchmark that put
many callers on it at once.

A BoardCaller is a telnet client (the doors test's: BINARY, ECHO and SGA
agreed, IAC escaped) that walks the board's dialogue step by step: register
a new user or log on, the messages menu, post, read every message, upload a
file with the caller's own sz, log off. Every wait polls what arrived since
the last wait, with a time-out; a caller that sticks says who it is, at
which step it was, what it waited for, and the last lines of its screen.

Board sets up the sample board on a test's home for many nodes and finds
the process that serves a caller. Each caller may come from a loopback
address of its own, since the board limits calls per address.
"""
import os
import re
import shutil
import struct
import time

import harness as h
import test_host as th
import test_host_doors as td
from test_host import MAIN_PROMPT, NAME_PROMPT
from test_host_doors import TelnetCaller

MESSAGES_PROMPT = "MESSAGES ["
FILES_PROMPT = "FILES: ("
READ_PROMPT = "READ: ("
END_OF_MESSAGES = "End of messages!"
# What the board says when a message is saved, and when the caller is done.
SAVED = "Message Saved!"
GOODBYE = "Goodbye."

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
# One message as the reader shows it to a caller without colour.
SHOWN = re.compile(r"Message: (\d+)[^\r\n]*\r\n\s*From: (.*?) {2,}[^\r\n]*\r\n\s*To: ([^\r\n]*)\r\n"
                   r"\s*(?:Subject|Reply to): ([^\r\n]*)\r\n\r\n(.*?)(?=\r\n\r?\n?" + re.escape("READ:") + r"|\Z)",
                   re.S)


class CallerStuck(AssertionError):
    """A wait that timed out or a line that closed, with where and why."""


def screen_text(data, lines=20):
    """What a plain terminal would show last: escape sequences dropped, a
    form feed clears, the last `lines` lines."""
    text = ANSI.sub("", data.decode("cp437", errors="replace"))
    text = text.rsplit("\f", 1)[-1].replace("\r\n", "\n").replace("\r", "\n")
    return "\n".join(text.split("\n")[-lines:])


class BoardCaller(TelnetCaller):
    """One caller named `name` (first and last) on the board at port."""

    def __init__(self, port, name, password="Pw1234", source=None, timeout=30.0, poll=h.POLL):
        self.name = name
        self.poll = poll  # seconds between looks at what arrived (finer for timings)
        self.password = password
        self.timeout = timeout
        self.at = "connect"  # the step being walked, for the reports
        self.times = {}  # step name -> seconds of its last run
        started = time.monotonic()
        super().__init__(port, source=source)
        self.connected_at = started

    # --- Waiting, with reports that say where ---

    def stuck(self, why):
        with self.lock:
            shown = screen_text(self.data)
        return CallerStuck("%s stuck at %s: %s; screen:\n%s" % (self.name, self.at, why, shown))

    def wait_any(self, texts, timeout=None):
        """Waits for the first of texts to arrive after what was waited for
        so far; returns (the text found, what arrived up to its end)."""
        wants = [(t, t.encode("cp437")) for t in texts]
        end = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            with self.lock:
                found = [(self.data.find(b, self.seen), t, b) for t, b in wants]
                found = [f for f in found if f[0] >= 0]
                if found:
                    at, text, want = min(found)
                    got = self.data[self.seen:at + len(want)]
                    self.seen = at + len(want)
                    return text, got.decode("cp437", errors="replace")
            if self.closed.is_set():
                raise self.stuck("the line closed waiting for %r" % (texts,))
            if time.monotonic() >= end:
                raise self.stuck("%r never came" % (texts,))
            time.sleep(self.poll)

    def wait(self, text, timeout=None):
        """Waits for text; returns what arrived since the last wait."""
        return self.wait_any([text], timeout)[1]

    def answer(self, text, then, timeout=None):
        self.send(text.encode("cp437") + b"\r")
        return self.wait(then, timeout)

    def step(self, name):
        """Names the step now walked; its time is kept when the next starts."""
        return _Step(self, name)

    # --- The dialogue ---

    def register(self):
        """A new user from the name prompt to the main menu."""
        with self.step("register"):
            self.wait(NAME_PROMPT)
            self.answer(self.name, "Is that correct? Y/N:")
            self.answer("y", "Are you a new user? Y/N:")
            self.answer("y", "Enter the Password you wish to use:")
            self.answer(self.password, "Correct? Y/N:")
            self.answer("y", "Do you want ANSI colour displays? Y/N:")
            self.answer("n", MAIN_PROMPT)

    def log_on(self):
        """A known user from the name prompt to the main menu."""
        with self.step("log on"):
            self.wait(NAME_PROMPT)
            self.answer(self.name, "Password:")
            self.answer(self.password, MAIN_PROMPT)

    def to_messages(self):
        with self.step("messages menu"):
            self.answer("m", MESSAGES_PROMPT)

    def post(self, subject, lines, to="ALL", save_at=None):
        """Posts a message from the messages menu and is back there. With
        save_at, calls it just before the save is typed (the save is then
        the caller's to type and wait for)."""
        with self.step("post"):
            self.answer("p", "Message to:")
            self.answer(to, "Subject:")
            self.answer(subject, "Private? Y/N:" if to.upper() != "ALL" else "01:")
            if to.upper() != "ALL":
                self.answer("n", "01:")
            for i, line in enumerate(lines):
                self.answer(line, "%02d:" % (i + 2))
            self.answer(".", "EDITOR:")
            if save_at is not None:
                return save_at(self)
            self.answer("s", SAVED)
            self.wait(MESSAGES_PROMPT)

    def read_all(self):
        """Reads every message from the first to the end; returns them as
        (number, from, to, subject, text) and is back in the messages menu."""
        with self.step("read"):
            self.answer("r", "Read message No:")
            self.send(b"1\r")
            shown = ""
            while True:
                found, got = self.wait_any([READ_PROMPT, END_OF_MESSAGES])
                shown += got
                if found == END_OF_MESSAGES:
                    break
                self.send(b"n\r")
            self.wait(MESSAGES_PROMPT)
        return [(int(n), f.strip(), to.strip(), s.strip(), text.replace("\r\n", "\n").strip("\n"))
                for n, f, to, s, text in SHOWN.findall(ANSI.sub("", shown))]

    def upload(self, folder, file_name, description="An upload", protocol="z"):
        """From the main menu, sends folder/file_name with the caller's sz
        (ZMODEM; protocol is the board's hotkey for it) and is back in the
        main menu. Returns sz's exit status."""
        with self.step("upload"):
            self.answer("f", FILES_PROMPT)
            self.answer("u", "Is this a private upload? Y/N:")
            self.answer("n", "Select:")
            self.answer(protocol, "File/s to Upload:")
            self.answer(file_name, "Description:")
            self.answer(description, "Log-off after upload? Y/N:")
            self.answer("n", "Waiting to receive...")
            status = self.run(["sz", "-b", file_name], folder, timeout=self.timeout)
            self.wait(FILES_PROMPT)
            self.answer("q", MAIN_PROMPT)
        return status

    def log_off(self):
        """From the main menu: G, no message for the sysop, the goodbye, and
        the line closes."""
        with self.step("log off"):
            self.answer("g", "Log-off? Y/N:")
            self.answer("y", "Leave a message for the Sysop? Y/N:")
            self.answer("n", GOODBYE)
            if not self.closed.wait(self.timeout):
                raise self.stuck("the line stayed open after the goodbye")
            self.sock.close()

    def back_to_main(self):
        with self.step("main menu"):
            self.answer("q", MAIN_PROMPT)


class _Step:
    def __init__(self, caller, name):
        self.caller, self.name = caller, name

    def __enter__(self):
        self.outer = self.caller.at
        self.caller.at = self.name
        self.t0 = time.monotonic()

    def __exit__(self, kind, *_):
        if kind is None:
            self.caller.times[self.name] = time.monotonic() - self.t0
            self.caller.at = self.outer
        return False


def upload_file(folder, name, size, seed):
    """A file of `size` bytes the caller will send, with bytes that telnet
    and ZMODEM escape (IAC, ZDLE, XON/XOFF) in it; returns its contents."""
    data = bytes((seed * 131 + i * 7 + (i >> 8)) & 0xFF for i in range(size))
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    return data


# Whether one host mode serves every node (a process per call beneath it);
# else each node is a copy of the program on the home, answering a port of
# its own.
ONE_PROCESS = True


class Board:
    """The sample board (sample protocols, download and upload folders "down"
    and "up") on t's home, taking `nodes` callers at once; `limits` are more
    lines of ORVANTEX.NOD. ports() gives the port for each node (the same
    one for every node when one host mode serves them all)."""

    def __init__(self, t, nodes, limits="", timeout=90.0):
        self.t = t
        self.nodes = nodes
        self.timeout = timeout
        self.one_process = ONE_PROCESS
        for name in os.listdir(th.SAMPLES):
            shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
        with open(td.SAMPLE_PROTOCOLS) as f:
            t.write("ORVANTEX.PRO", f.read())
        rec = bytearray(th.host_config(t.home))
        for offset, name in ((td.DOWNLOAD_PATH, "down"), (td.UPLOAD_PATH, "up")):
            os.mkdir(t.path(name))
            path = t.path(name).encode()
            assert len(path) < 65, path
            rec[offset:offset + 65] = path + bytes(65 - len(path))
        t.write("ORVANTEX.CNF", bytes(rec))
        t.write("ORVANTEX.NOD", "nodes = %d\n%s" % (nodes, limits))
        self.copies = [self._start(th.free_port()) for _ in range(1 if self.one_process else nodes)]
        for term, _ in self.copies:
            term.wait_text(th.WAITING, timeout=timeout)

    def _start(self, port):
        return self.t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port), port

    def ports(self):
        if self.one_process:
            return [self.copies[0][1]] * self.nodes
        return [p for _, p in self.copies]

    def host_pids(self):
        """The programs started on the board (the sysop's side of each)."""
        return [term.pid for term, _ in self.copies]

    def node_pids(self):
        """The processes that serve calls: the node processes beneath the
        host, or the copies."""
        if not self.one_process:
            return self.host_pids()
        return descendants(self.copies[0][0].pid)

    def node_pid(self, caller):
        """The node process serving caller: the one holding the board's end
        of its connection."""
        here = caller.sock.getsockname()
        inode = socket_inode(("127.0.0.1", caller.sock.getpeername()[1]), here)
        assert inode, "no connection from %r" % (here,)
        for pid in self.node_pids():
            if holds_socket(pid, inode):
                return pid
        raise AssertionError("no node holds the connection from %r" % (here,))

    def wait_free(self, pid):
        """Waits until the node that was pid takes a call again: its
        process has ended, or the copy is back at its waiting screen."""
        if self.one_process:
            h.poll_until(lambda: not h.process_alive(pid), "node %d to end" % pid, timeout=self.timeout)
            return
        term = [term for term, _ in self.copies if term.pid == pid][0]
        term.wait_text(th.WAITING, timeout=self.timeout)

    def after_kill(self, pid, port):
        """The port to call once node pid was killed: a copy killed is
        started again on its port, as a sysop would; with one host mode its
        port goes on."""
        h.poll_until(lambda: not h.process_alive(pid), "the killed node to end")
        if self.one_process:
            return port
        for i, (term, p) in enumerate(self.copies):
            if term.pid == pid:
                new = self._start(p)
                new[0].wait_text(th.WAITING, timeout=self.timeout)
                self.copies[i] = new
                return p
        raise AssertionError("pid %d is no copy of this board" % pid)


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def descendants(pid):
    """Every live process beneath pid."""
    kids = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            kids.setdefault(parent_of(int(name)), []).append(int(name))
    out, todo = [], list(kids.get(pid, []))
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out


def rss_kib(pid):
    """The resident set of a process, in KiB (None once it has gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def socket_inode(local, remote):
    """The inode of the IPv4 TCP socket local <-> remote in /proc/net/tcp."""
    def hexaddr(addr):
        a = bytes(int(x) for x in addr[0].split("."))
        return "%08X:%04X" % (struct.unpack("<I", a)[0], addr[1])
    want = (hexaddr(local), hexaddr(remote))
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if (fields[1], fields[2]) == want:
                return fields[9]
    return None


def holds_socket(pid, inode):
    target = "socket:[%s]" % inode
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                return True
        except OSError:
            pass
    return False
