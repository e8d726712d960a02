#!/usr/bin/env python3
"""Host mode end to end: orvantex started with /H runs the sample board on the
virtual modem's listening port; callers reach it with Debian's telnet in a
tmux pane of their own (and with plain sockets for the hostile ones).

Checks: a new caller registers, logs off, calls again and logs on with the
password, sees the welcome file and the menus with the %variables filled in,
turns ANSI colour on and sees colours, and logs off with G; the sysop's
screen shows each step; the host log holds both calls; USER.HST holds no
password in clear; a second caller while the line is in use hears the
modem's busy answer. A caller who floods the line with noise, or drops the
line mid-prompt, leaves host mode waiting for the next call, the user file
intact.
"""
import os
import shutil
import socket
import stat
import struct
import threading
import time

import harness as h

SAMPLES = os.path.normpath(os.path.join(h.HERE, "..", "..", "samples", "host"))
WAITING = "ORVANTEX HOST MODE"
NAME_PROMPT = "Enter your FIRST and LAST names."
MAIN_PROMPT = "MAIN MENU:"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def host_config(home):
    """The sample board's settings: every host path is the home, short modem
    strings for the virtual modem, call logging on, a sysop password set."""
    rec = bytearray(h.config_record())

    def text(offset, size, value):
        b = value.encode()
        assert len(b) < size
        rec[offset:offset + size] = b + bytes(size - len(b))

    text(227, 61, "ATS0=0|")    # modem initialise
    text(349, 61, "ATH|")       # hang-up
    text(776, 41, "CONNECT^M")  # connect strings 300 and 1200
    text(817, 41, "CONNECT 1200")
    text(1990, 61, "ATS0=1|")   # auto-answer
    for offset in (2051, 2116, 2181, 2246):  # host main, message, download, upload paths
        text(offset, 65, home)
    text(2311, 41, "Sam Sysop")
    text(2352, 17, "Board2026")
    rec[2369] = 1  # log host calls
    rec[2371] = 1  # open system
    rec[2372] = 1  # speed scanning
    struct.pack_into("<H", rec, 2373, 1200)
    return bytes(rec)


def board(t):
    """The sample board in t's home and the program started with /H on it;
    returns (sysop's terminal, port)."""
    for name in os.listdir(SAMPLES):
        shutil.copy(os.path.join(SAMPLES, name), t.path(name))
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    t.write("ORVANTEX.CNF", host_config(t.home))
    port = free_port()
    term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port)
    term.wait_text(WAITING)
    return term, port


class TelnetCaller(h.Terminal):
    """Debian's telnet in an 80x25 tmux pane, calling the board."""

    def call(self, port):
        self.tmux("new-session", "-d", "-s", self.target, "-x", str(h.COLUMNS), "-y", str(h.ROWS),
                  "telnet 127.0.0.1 %d; exec sleep 600" % port)
        self.server_pid = int(self.tmux("display", "-p", "-t", self.target, "#{pid}").stdout.strip())
        return self

    def answer(self, text, then):
        """Types text and RETURN, then waits for `then` on the screen."""
        self.type_text(text)
        self.keys("Enter")
        return self.wait_text(then)


def telnet(t, port, n):
    workdir = os.path.join(t.scratch.root, "caller%d" % n)
    os.mkdir(workdir)
    caller = TelnetCaller(t.home, workdir, name="caller")
    t.terminals.append(caller)
    return caller.call(port)


def busy_answer(port):
    """What a caller hears while the line is in use, until it is dropped."""
    s = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT)
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return data


def coloured(cells, text):
    """Whether the last row holding text shows some of it in a colour other than the default."""
    for row in reversed(cells):
        line = "".join(c for c, _, _ in row)
        if text in line:
            return any(fg not in (None, 7) for c, fg, _ in row if c.strip())
    return False


def test_register_call_again_and_log_off():
    with h.Setup("host") as t:
        t.write("ORVANTEX.NOD", "nodes = 1\n")  # one node: a second caller hears busy
        term, port = board(t)
        assert "sysop rights until" not in term.screen()  # a sysop password of our own is set

        # First call: a new user.
        c1 = telnet(t, port, 1)
        c1.wait_text(NAME_PROMPT)
        term.wait_text(NAME_PROMPT)
        c1.answer("Tess Tester", "Is that correct? Y/N:")
        c1.answer("y", "Are you a new user? Y/N:")
        c1.answer("y", "Enter the Password you wish to use:")
        c1.answer("Pw1234", "Correct? Y/N:")
        assert "Pw1234" not in c1.screen() and "Pw1234" not in term.screen()
        c1.answer("y", "Do you want ANSI colour displays? Y/N:")
        c1.answer("n", "welcome as a new user")
        c1.wait_text(MAIN_PROMPT)
        term.wait_text(MAIN_PROMPT)
        term.wait_status("Tess Tester")
        c1.answer("g", "Log-off? Y/N:")
        c1.answer("y", "Leave a message for the Sysop? Y/N:")
        c1.answer("n", "Thank you for calling Tess - Goodbye.")
        c1.wait_text("Connection closed by foreign host.")
        term.wait_text(WAITING)
        # The one node is free once its process has ended; a call before
        # that hears busy.
        term.wait_text("Nodes: 0 of 1 in use")

        # Second call: the password, the welcome with its variables.
        c2 = telnet(t, port, 2)
        c2.wait_text(NAME_PROMPT)
        c2.answer("tess tester", "Password:")
        c2.answer("pw1234", "You last called on")
        s = c2.wait_text(MAIN_PROMPT)
        assert "Welcome to the sample board, Tess Tester." in s, s
        assert "ANSI colour is N" in s, s
        assert "%FIRST" not in s and "%ANSI" not in s, s
        term.wait_text("Welcome to the sample board, Tess Tester.")

        # Another caller meanwhile hears the modem's busy answer and nothing else.
        assert b"busy" in busy_answer(port)
        assert "Tess Tester" in term.status_line()

        # Plain to ANSI: the next menu comes in colour, on both screens.
        c2.answer("o", "OPTIONS:")
        assert not coloured(c2.cells(), "OPTIONS:")
        c2.answer("a", "Do you want ANSI colour displays? Y/N:")
        c2.type_text("y")
        c2.keys("Enter")
        h.poll_until(lambda: coloured(c2.cells(), "Back to the main menu"), "the options menu in colour")
        h.poll_until(lambda: coloured(term.cells(), "Back to the main menu"), "colour on the sysop's screen")
        c2.answer("q", MAIN_PROMPT)
        c2.answer("g", "Log-off? Y/N:")
        c2.answer("y", "Leave a message for the Sysop? Y/N:")
        c2.answer("n", "Goodbye.")
        c2.wait_text("Connection closed by foreign host.")
        term.wait_text(WAITING)

        with open(t.path("HOST.LOG")) as f:
            log = f.read()
        assert log.startswith("* Host Log Opened: "), log
        assert log.count("TESS TESTER") == 2 and log.count("1200 BAUD") == 2, log
        assert log.count("| Elapsed Time") == 2 and log.count(" - GOODBYE") == 2, log
        users = open(t.path("USER.HST"), "rb").read()
        assert len(users) == 73 and users.startswith(b"TESS TESTER\0"), users
        assert b"PW1234" not in users.upper(), users
        assert stat.S_IMODE(os.stat(t.path("USER.HST")).st_mode) == 0o600

        # E leaves host mode for the main menu.
        term.keys("E")
        term.wait_text(h.MAIN_MENU)


def old_user_file(t):
    """A user file of the older kind (password in clear) and its bytes."""
    rec = bytearray(73)
    rec[0:11] = b"OLD TIMER\0\0"
    rec[41:49] = b"OLDPASS\0"
    t.write("USER.HST", bytes(rec))
    return bytes(rec)


def test_noise_and_a_dropped_line_leave_it_waiting():
    with h.Setup("host-noise") as t:
        for name in os.listdir(SAMPLES):
            shutil.copy(os.path.join(SAMPLES, name), t.path(name))
        old = old_user_file(t)
        term, port = board(t)

        # 10 MB of noise while the program's answers are read (and dropped).
        s = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT)
        conn = h.Connection(s)
        conn.wait_received(b"FIRST and LAST")
        sent = [0]

        def flood():
            noise = os.urandom(1 << 16)
            try:
                while sent[0] < 10 * 1024 * 1024:
                    s.sendall(noise)
                    sent[0] += len(noise)
            except OSError:
                pass  # the board hung up on it

        f = threading.Thread(target=flood, daemon=True)
        start = time.monotonic()
        f.start()
        conn.wait_closed("the board to drop the noisy caller", timeout=60)
        f.join(10)
        conn.close()
        term.wait_text(WAITING, timeout=30)
        noise_s = time.monotonic() - start

        # A caller who drops the line mid-prompt.
        s2 = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT)
        c2 = h.Connection(s2)
        c2.wait_received(b"FIRST and LAST")
        c2.send(b"Half a na")
        term.wait_text("Half a na")
        start = time.monotonic()
        c2.close()
        term.wait_text(WAITING, timeout=15)
        drop_s = time.monotonic() - start

        users = open(t.path("USER.HST"), "rb").read()
        assert users[:73] == old and len(users) % 73 == 0, users[:80]
        print("noise: %.1f MB sent, waiting again after %.1f s; dropped line: %.1f s" %
              (sent[0] / 1e6, noise_s, drop_s))


def call_from(port, source):
    """A plain-socket caller whose calls come from the loopback address source."""
    s = socket.socket()
    s.settimeout(h.TIMEOUT)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    conn = h.Connection(s)
    conn.wait_received(b"FIRST and LAST")
    return conn


def say(conn, text, then, count=1):
    """Sends text and RETURN, then waits until `then` has arrived count times."""
    conn.send(text + b"\r")
    h.poll_until(lambda: conn.received().count(then) >= count, "%r at the caller" % then,
                 detail=lambda: "; received %r" % conn.received()[-300:])


def test_log_on_guards():
    """A stranger's wrong passwords lock out only the stranger's address; DEL
    is a backspace; a look-alike of the sysop's name is refused; a name with
    UTF-8 letters keeps them; the host log names where each call came from."""
    with h.Setup("host-logon") as t:
        sysop = bytearray(73)
        sysop[0:10] = b"SAM SYSOP\0"
        sysop[41:49] = b"OWNPASS\0"
        t.write("USER.HST", bytes(sysop))
        # The address's own limit (ORVANTEX.NOD) is set above the name's.
        t.write("ORVANTEX.NOD", "failed log-ons = 10\n")
        term, port = board(t)

        # A stranger guesses at the sysop's password on two calls.
        for _ in range(2):
            c = call_from(port, "127.0.0.2")
            say(c, b"Sam Sysop", b"Password: ")
            for n, guess in enumerate((b"guess1", b"guess2", b"guess3")):
                c.send(guess + b"\r")
                if n < 2:
                    h.poll_until(lambda: c.received().count(b"Password: ") >= n + 2 or c.closed_by_peer.is_set(),
                                 "the next password prompt")
            c.wait_closed(timeout=30)
            c.close()
            term.wait_text(WAITING)
        c = call_from(port, "127.0.0.2")
        say(c, b"Sam Sysop", b"Too many wrong passwords")
        c.wait_closed(timeout=30)
        c.close()
        term.wait_text(WAITING)

        # The sysop from elsewhere gets in, the password typed with a slip that
        # DEL took back.
        c = call_from(port, "127.0.0.1")
        say(c, b"Sam Sysop", b"Password: ")
        say(c, b"Board2026x\x7f", b"Visible Log-in? Y/N:")
        say(c, b"y", MAIN_PROMPT.encode())
        term.wait_status("Sam Sysop")
        say(c, b"g", b"Log-off? Y/N:")
        say(c, b"y", b"Leave a message for the Sysop? Y/N:")
        say(c, b"n", b"Goodbye.")
        c.wait_closed(timeout=30)
        c.close()
        term.wait_text(WAITING)

        # A look-alike of the sysop's name, then a name in UTF-8.
        c = call_from(port, "127.0.0.3")
        say(c, b"Sam Sysop.", b"That name is reserved")
        say(c, "Jürgen Müller".encode(), b"Is that correct? Y/N:")
        say(c, b"y", b"Are you a new user? Y/N:")
        say(c, b"y", b"Enter the Password you wish to use:")
        say(c, b"Pw5678", b"Correct? Y/N:")
        say(c, b"y", b"Do you want ANSI colour displays? Y/N:")
        say(c, b"n", MAIN_PROMPT.encode())
        c.close()
        term.wait_text(WAITING, timeout=30)

        users = open(t.path("USER.HST"), "rb").read()
        assert len(users) == 2 * 73 and users[73:].startswith(b"J\x9aRGEN M\x9aLLER\0"), users
        assert b"SAM SYSOP." not in users, users
        with open(t.path("HOST.LOG"), "rb") as f:
            log = f.read().decode("cp437")
        assert log.count("| Wrong password for Sam Sysop from 127.0.0.2") == 6, log
        assert "Wrong password for Sam Sysop from 127.0.0.1" not in log, log
        lines = log.splitlines()
        assert any("SAM SYSOP" in l and l.endswith("BAUD | 127.0.0.1") for l in lines), log
        assert any("JÜRGEN MÜLLER" in l and l.endswith("BAUD | 127.0.0.3") for l in lines), log
        assert stat.S_IMODE(os.stat(t.path("HOST.LOG")).st_mode) == 0o600


if __name__ == "__main__":
    h.run(test_register_call_again_and_log_off, test_noise_and_a_dropped_line_leave_it_waiting,
          test_log_on_guards)
