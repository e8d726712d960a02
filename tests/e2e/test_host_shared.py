#!/usr/bin/env python3
"""Two copies of the program on one board directory, each answering its own
port, and callers on both doing the same thing at the same moment (each
RETURN that saves is sent to both boards together).

Checks: new callers registering on both boards at once, round after round,
leave one whole record each in USER.HST; two callers posting at once, post
after post, leave every message in MESSAGE.IDX with a number of its own and
its own text in N.MSG; both calls are in HOST.LOG. The same name cannot be on
both boards at once.
"""
import os
import struct
import threading

import harness as h
import test_host as th
import test_host_line as tl

USER_RECORD = 73
MESSAGE_RECORD = 142


def two_boards(t):
    """The sample board started twice on t's home; returns the two ports."""
    _, port1 = th.board(t)
    port2 = th.free_port()
    term2 = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port2)
    term2.wait_text(th.WAITING)
    return port1, port2


def at_once(*sends):
    """Runs each send in a thread of its own, released together."""
    gate = threading.Barrier(len(sends))
    errors = []

    def run(send):
        try:
            gate.wait()
            send()
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(s,)) for s in sends]
    for th_ in threads:
        th_.start()
    for th_ in threads:
        th_.join()
    if errors:
        raise errors[0]


def register_until_ready(port, name):
    """A new caller up to the last question before the record is written."""
    c = tl.Caller(port)
    c.wait(th.NAME_PROMPT, timeout=30)
    c.say(name, "Is that correct? Y/N:")
    c.say("y", "Are you a new user? Y/N:")
    c.say("y", "Enter the Password you wish to use:")
    c.say("Pw1234", "Correct? Y/N:")
    c.say("y", "Do you want ANSI colour displays? Y/N:")
    return c


def log_off(c):
    c.say("g", "Log-off? Y/N:")
    c.say("y", "Leave a message for the Sysop? Y/N:")
    c.say("n", "Goodbye.")
    c.conn.wait_closed()


def user_names(t):
    data = open(t.path("USER.HST"), "rb").read()
    assert len(data) % USER_RECORD == 0, len(data)
    return [data[i:i + 41].split(b"\0")[0].decode() for i in range(0, len(data), USER_RECORD)]


def test_registering_on_two_boards_at_once_loses_nobody():
    with h.Setup("host-shared-users") as t:
        ports = two_boards(t)
        rounds = 4
        expected = []
        for r in range(rounds):
            names = ["Node%s Caller%c" % (n, chr(ord("a") + r)) for n in "AB"]
            callers = [register_until_ready(p, name) for p, name in zip(ports, names)]
            at_once(*(lambda c=c: c.say("n", th.MAIN_PROMPT) for c in callers))
            for c in callers:
                log_off(c)
            expected += [n.upper() for n in names]
        assert sorted(user_names(t)) == sorted(expected), user_names(t)
        log = tl.log_text(t)
        for name in expected:
            assert name.title() in log or name in log.upper(), (name, log)


def post_until_ready(c, subject, text):
    c.say("p", "Message to:")
    c.say("ALL", "Subject:")
    c.say(subject, "01:")
    c.say(text, "02:")
    c.say(".", "EDITOR:")


def index_records(t):
    data = open(t.path("MESSAGE.IDX"), "rb").read()
    assert len(data) % MESSAGE_RECORD == 0, len(data)
    out = []
    for i in range(0, len(data), MESSAGE_RECORD):
        rec = data[i:i + MESSAGE_RECORD]
        number = struct.unpack_from("<H", rec, 0)[0]
        subject = rec[94:135].split(b"\0")[0].decode()
        out.append((number, subject))
    return out


def test_posting_on_two_boards_at_once_loses_nothing():
    with h.Setup("host-shared-posts") as t:
        t.write("USER.HST", tl.clear_user("ANN ABLE", "APW") + tl.clear_user("BOB BAKER", "BPW"))
        ports = two_boards(t)
        callers = []
        for port, (name, pw) in zip(ports, (("Ann Able", "apw"), ("Bob Baker", "bpw"))):
            c = tl.Caller(port)
            c.wait(th.NAME_PROMPT, timeout=30)
            c.say(name, "Password:")
            c.say(pw, th.MAIN_PROMPT)
            c.say("m", "MESSAGES [")
            callers.append(c)
        posts = 10
        for i in range(posts):
            for who, c in zip("AB", callers):
                post_until_ready(c, "%s post %d" % (who, i), "text of %s post %d" % (who, i))
            at_once(*(lambda c=c: c.say("s", "Message Saved!") for c in callers))
        records = index_records(t)
        numbers = [n for n, _ in records]
        assert len(set(numbers)) == len(numbers) == 2 * posts, records
        assert sorted(s for _, s in records) == sorted("%s post %d" % (w, i) for w in "AB" for i in range(posts))
        for number, subject in records:
            with open(t.path("%d.MSG" % number), "rb") as f:
                assert f.read() == ("text of %s\r\n" % subject).encode(), (number, subject)

        # Ann is on board A: the same name on board B is turned away.
        callers[1].say("q", th.MAIN_PROMPT)
        log_off(callers[1])
        again = tl.Caller(ports[1])
        again.wait(th.NAME_PROMPT, timeout=30)
        again.say("Ann Able", "Password:")
        again.say("apw", "on line at another node already")
        again.conn.wait_closed()


if __name__ == "__main__":
    h.run(test_registering_on_two_boards_at_once_loses_nobody,
          test_posting_on_two_boards_at_once_loses_nothing)
