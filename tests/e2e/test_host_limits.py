#!/usr/bin/env python3
"""Limits against callers that are programs, with short settings in
ORVANTEX.NOD, over plain sockets from loopback addresses of their own.

Checks: after the set number of wrong passwords from one address, that
address is refused at once on every call (another address is not) until the
refusal time has passed, then the name prompt comes again; a caller that does
not finish the log-on in time is dropped; with two boards on one home, a
second call from one address while its first is on is refused; every
refusal is in HOST.LOG with the address.
"""
import time

import harness as h
import test_host as th
import test_host_shared as ts

REFUSED = b"Too many failed log-ons from your address"


def limits(t, text):
    t.write("ORVANTEX.NOD", text)


def guess(conn, count):
    """Wrong passwords for the sysop until `count` are typed or the call ends."""
    th.say(conn, b"Sam Sysop", b"Password: ")
    for n in range(count):
        conn.send(b"wrong%d\r" % n)
        h.poll_until(lambda: conn.received().count(b"Password: ") >= n + 2 or conn.closed_by_peer.is_set(),
                     "the next password prompt or the end of the call")
        if conn.closed_by_peer.is_set():
            return


def refused_at_once(port, source):
    """A call from source that is refused before any prompt."""
    s = th.socket.socket()
    s.settimeout(h.TIMEOUT)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    conn = h.Connection(s)
    conn.wait_closed(timeout=30)
    got = conn.received()
    conn.close()
    return got


def log(t):
    with open(t.path("HOST.LOG"), "rb") as f:
        return f.read().decode("cp437")


def test_failed_log_ons_refuse_the_address_for_a_while():
    with h.Setup("host-limits-failures") as t:
        limits(t, "failed log-ons = 3\nrefusal seconds = 15\n# a comment\n")
        sysop = bytearray(73)
        sysop[0:10] = b"SAM SYSOP\0"
        sysop[41:49] = b"OWNPASS\0"
        t.write("USER.HST", bytes(sysop))
        term, port = th.board(t)
        c = th.call_from(port, "127.0.0.2")
        guess(c, 3)
        c.wait_received(REFUSED)
        c.wait_closed(timeout=30)
        c.close()
        term.wait_text(th.WAITING)
        refused_since = time.monotonic()

        got = refused_at_once(port, "127.0.0.2")
        assert REFUSED in got and b"FIRST and LAST" not in got, got
        term.wait_text(th.WAITING)
        # Another address is not refused.
        c = th.call_from(port, "127.0.0.3")
        c.close()
        term.wait_text(th.WAITING, timeout=30)

        # The refusal ends after its time.
        def prompt_again():
            if time.monotonic() - refused_since < 14:
                return False
            got = refused_at_once_or_prompt(port, "127.0.0.2")
            term.wait_text(th.WAITING, timeout=30)
            return b"FIRST and LAST" in got
        h.poll_until(prompt_again, "the name prompt once the refusal has ended", timeout=60)
        text = log(t)
        assert "Refusing calls for 15 s after 3 failed log-ons from 127.0.0.2" in text, text
        assert "Refused after failed log-ons from 127.0.0.2" in text, text
        assert "127.0.0.3" not in text.split("Refused after")[1].split("\n")[0], text


def refused_at_once_or_prompt(port, source):
    s = th.socket.socket()
    s.settimeout(h.TIMEOUT)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    conn = h.Connection(s)
    h.poll_until(lambda: b"FIRST and LAST" in conn.received() or conn.closed_by_peer.is_set(),
                 "a prompt or a refusal")
    got = conn.received()
    conn.close()
    return got


def test_a_log_on_must_finish_in_time():
    with h.Setup("host-limits-logon") as t:
        limits(t, "log-on seconds = 3\n")
        term, port = th.board(t)
        c = th.call_from(port, "127.0.0.4")
        started = time.monotonic()
        c.wait_closed(timeout=30)
        took = time.monotonic() - started
        assert b"Your time is up" in c.received(), c.received()
        assert took < 15, took
        c.close()
        term.wait_text(th.WAITING)
        assert "Log-on time up from 127.0.0.4" in log(t), log(t)


def test_one_address_has_only_so_many_calls_at_once():
    with h.Setup("host-limits-calls") as t:
        limits(t, "calls per address = 1\n")
        port1, port2 = ts.two_boards(t)
        first = th.call_from(port1, "127.0.0.5")
        got = refused_at_once(port2, "127.0.0.5")
        assert b"Too many calls from your address at once" in got, got
        other = th.call_from(port2, "127.0.0.6")  # another address gets in
        other.close()
        first.close()
        h.poll_until(lambda: "Refused: too many calls at once from 127.0.0.5" in log(t), "the refusal in HOST.LOG",
                     detail=lambda: log(t))


if __name__ == "__main__":
    h.run(test_failed_log_ons_refuse_the_address_for_a_while, test_a_log_on_must_finish_in_time,
          test_one_address_has_only_so_many_calls_at_once)
