#!/usr/bin/env python3
"""The caller's line end to end: the sample board on the virtual modem with
the factory modem strings (pauses, "+++" and S0 in them), called over plain
sockets so that each caller's timing is exact.

Checks: the sysop logs on with the sysop password and the connection drops;
a second caller 0.3, 1 and 2 s later (and after the sysop left a flood
unread) gets the logo and the log-on prompt, never the sysop's menu, and
HOST.LOG holds two calls. A caller 2 s after a log-off gets the greeting and
none of the modem commands of the hang-up. A caller's "+++" with guard times
at the name prompt leaves the board working. "S" RETURN in the editor and an
immediate hang-up saves the message.
"""
import os
import socket
import struct
import threading
import time

import harness as h
import test_host as th

PASSWORD_PROMPT = "Password:"
MENU = b"MAIN MENU:"
GREETING = b"S A M P L E   B O A R D"  # LOGO.HST
NAME_PROMPT = th.NAME_PROMPT.encode()
MODEM_WORDS = (b"AT H0", b"AT S", b"AT X1", b"+++", b"NO CARRIER", b"RING", b"CONNECT")


def clear_user(name, password):
    """A user record of the older kind (password in clear): it logs on."""
    rec = bytearray(73)
    rec[0:len(name)] = name.encode()
    rec[41:41 + len(password)] = password.encode()
    rec[58] = 5  # level
    return bytes(rec)


def line_board(t):
    """The sample board with the factory modem strings, the sysop and Alice
    in the user file; returns (sysop's terminal, port)."""
    t.write("USER.HST", clear_user("SAM SYSOP", "OWNPASS") + clear_user("ALICE WALKER", "SECRET1"))
    config = bytearray(th.host_config(t.home))

    def text(offset, size, value):
        b = value.encode()
        config[offset:offset + size] = b + bytes(size - len(b))

    text(227, 61, "AT S7=40 S0=0 V1 X1 |")           # modem initialise
    text(349, 61, "~~~+++~~~AT H0|")                  # hang-up
    text(1990, 61, "~~~+++~~~AT X1 V1 S0=1 S24=5 |")  # auto-answer
    real_config = th.host_config
    th.host_config = lambda home: bytes(config)
    try:
        return th.board(t)
    finally:
        th.host_config = real_config


class Caller:
    """One call over a plain socket (the modem's telnet offers are ignored)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT)
        self.sock.settimeout(None)  # a caller kept waiting (ringing) is still on the line
        self.conn = h.Connection(self.sock)

    def wait(self, text, timeout=h.TIMEOUT):
        self.conn.wait_received(text.encode() if isinstance(text, str) else text, timeout=timeout)

    def say(self, text, then, timeout=h.TIMEOUT):
        """Types text and RETURN, then waits for `then` after what came so far."""
        start = len(self.conn.received())
        self.conn.send(text.encode() + b"\r")
        want = then.encode() if isinstance(then, str) else then
        h.poll_until(lambda: want in self.conn.received()[start:], "%r after %r" % (want, text), timeout,
                     lambda: "; received %r" % self.conn.received()[-300:])

    def received(self):
        return self.conn.received()

    def drop(self, abort=False):
        """The line drops: the connection closes without a goodbye; with
        abort it is torn down (RST), whatever is still queued either way."""
        if abort:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.shutdown(socket.SHUT_RD)  # wakes the reader without a FIN
        else:
            self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


def sysop_logs_on(port):
    a = Caller(port)
    a.wait(NAME_PROMPT, timeout=30)
    a.say("Sam Sysop", PASSWORD_PROMPT)
    a.say("Board2026", "Visible Log-in? Y/N:")
    a.say("y", MENU)
    return a


def alice_logs_on(port, timeout):
    b = Caller(port)
    b.wait(NAME_PROMPT, timeout=timeout)
    return b


def greeted_not_taken_over(b):
    """The caller got the logo and the name prompt, and nothing of the
    previous call's session."""
    got = b.received()
    assert GREETING in got and got.index(GREETING) < got.index(NAME_PROMPT), got[-400:]
    for word in (MENU, b"Sam", b"SAM", b"Visible") + MODEM_WORDS:
        assert word not in got, (word, got[-400:])


def log_text(t):
    with open(t.path("HOST.LOG"), errors="replace") as f:
        return f.read()


def a_dropped_sysop_leaves_nothing(case, delay, flood):
    """The sysop logs on and the line drops; a second caller `delay` seconds
    later must start at the logo, never in the sysop's session."""
    with h.Setup("host-line-drop") as t:
        term, port = line_board(t)
        a = sysop_logs_on(port)
        term.wait_text("MAIN MENU:")
        if flood:
            # 3 MB of a key no menu takes, pushed and left unread.
            pushed = threading.Event()

            def push(sock=a.sock):
                try:
                    sock.sendall(b"#" * (3 << 20))
                except OSError:
                    pass
                pushed.set()

            threading.Thread(target=push, daemon=True).start()
            h.poll_until(lambda: pushed.is_set(), "the flood to be pushed", timeout=60)
        a.drop(abort=flood)
        dropped = time.monotonic()
        time.sleep(delay)  # the gap between the two calls is the case
        b = alice_logs_on(port, timeout=60)
        print("%s: greeted %.1f s after the drop" % (case, time.monotonic() - dropped))
        greeted_not_taken_over(b)
        b.say("Alice Walker", PASSWORD_PROMPT)
        b.say("secret1", MENU)
        b.say("g", "Log-off? Y/N:")
        b.say("y", "Leave a message for the Sysop? Y/N:")
        b.say("n", "Thank you for calling Alice - Goodbye.")
        b.conn.wait_closed(timeout=20)
        b.sock.close()
        term.wait_text(th.WAITING, timeout=20)
        log = log_text(t)
        assert log.count("SAM SYSOP") == 1 and log.count(" - NO CARRIER") == 1, (case, log)
        assert log.count("ALICE WALKER") == 1 and log.count(" - GOODBYE") == 1, (case, log)


# Each gap a case of its own, so the runner takes them side by side.
def test_a_dropped_sysop_then_a_caller_0_3_s_later():
    a_dropped_sysop_leaves_nothing("0.3 s", 0.3, False)


def test_a_dropped_sysop_then_a_caller_1_s_later():
    a_dropped_sysop_leaves_nothing("1 s", 1.0, False)


def test_a_dropped_sysop_then_a_caller_2_s_later():
    a_dropped_sysop_leaves_nothing("2 s", 2.0, False)


def test_a_dropped_sysop_with_a_flood_left_unread():
    a_dropped_sysop_leaves_nothing("flood left unread", 0.3, True)


def a_caller_after_a_log_off_hears_no_modem_commands(gap):
    with h.Setup("host-line-recall") as t:
        term, port = line_board(t)
        b = alice_logs_on(port, timeout=60)
        b.say("Alice Walker", PASSWORD_PROMPT)
        b.say("secret1", MENU)
        b.say("g", "Log-off? Y/N:")
        b.say("y", "Leave a message for the Sysop? Y/N:")
        b.say("n", "Goodbye.")
        b.conn.wait_closed(timeout=20)
        b.sock.close()
        time.sleep(gap)  # the gap between the two calls is the case
        c = alice_logs_on(port, timeout=60)
        greeted_not_taken_over(c)
        c.say("Alice Walker", PASSWORD_PROMPT)
        c.say("secret1", MENU)
        for word in MODEM_WORDS:
            assert word not in c.received(), (gap, word, c.received()[-400:])
        c.drop()
        term.wait_text(th.WAITING, timeout=20)


def test_a_caller_0_3_s_after_a_log_off_hears_no_modem_commands():
    a_caller_after_a_log_off_hears_no_modem_commands(0.3)


def test_a_caller_2_s_after_a_log_off_hears_no_modem_commands():
    a_caller_after_a_log_off_hears_no_modem_commands(2.0)


def test_a_callers_escape_does_not_reach_the_modem():
    with h.Setup("host-line-escape") as t:
        term, port = line_board(t)
        c = Caller(port)
        c.wait(NAME_PROMPT, timeout=30)
        time.sleep(1.5)  # the guard times around "+++" are the case
        c.conn.send(b"+++")
        time.sleep(1.6)
        c.conn.send(b"\b\b\b")
        c.say("Alice Walker", PASSWORD_PROMPT)
        c.say("secret1", MENU)
        c.say("m", "MESSAGES [")
        assert b"OK\r\n" not in c.received(), c.received()[-400:]
        c.drop()
        term.wait_text(th.WAITING, timeout=20)


def message_files(t):
    return [n for n in os.listdir(t.home) if n.upper().endswith(".MSG") and n[0].isdigit()]


def test_a_save_typed_before_the_hang_up_is_done():
    with h.Setup("host-line-save") as t:
        term, port = line_board(t)
        before = set(message_files(t))
        c = Caller(port)
        c.wait(NAME_PROMPT, timeout=30)
        c.say("Alice Walker", PASSWORD_PROMPT)
        c.say("secret1", MENU)
        c.say("m", "MESSAGES [")
        c.say("p", "Message to:")
        c.say("ALL", "Subject:")
        c.say("Last words", "01:")
        c.say("Saved before the line went.", "02:")
        c.say(".", "EDITOR:")
        c.conn.send(b"s\r")
        c.drop()
        term.wait_text(th.WAITING, timeout=20)
        new = set(message_files(t)) - before
        assert len(new) == 1, (sorted(before), sorted(message_files(t)))
        with open(t.path(new.pop()), "rb") as f:
            assert b"Saved before the line went." in f.read()
        with open(t.path("MESSAGE.IDX"), "rb") as f:
            assert b"Last words" in f.read()


if __name__ == "__main__":
    h.run(test_a_dropped_sysop_then_a_caller_0_3_s_later,
          test_a_dropped_sysop_then_a_caller_1_s_later,
          test_a_dropped_sysop_then_a_caller_2_s_later,
          test_a_dropped_sysop_with_a_flood_left_unread,
          test_a_caller_0_3_s_after_a_log_off_hears_no_modem_commands,
          test_a_caller_2_s_after_a_log_off_hears_no_modem_commands,
          test_a_callers_escape_does_not_reach_the_modem,
          test_a_save_typed_before_the_hang_up_is_done)
