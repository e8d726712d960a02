#!/usr/bin/env python3
"""Many callers on one board at once, each a scripted telnet caller
(board_caller.py) from a loopback address of its own.

Checks: twenty callers at once each register, post two messages, read every
message and upload a file by ZMODEM; afterwards USER.HST holds twenty whole
records, MESSAGE.IDX forty whole records each with its own number and its
own text, every caller read all forty, every upload is whole, and HOST.LOG
holds every call's lines, each line whole. A node
killed with SIGKILL at moments around the save of a post, while other
callers post beside it, leaves the other callers going on, every file whole
and the post there whole or not at all; the killed caller's name logs on
again at once. Failed log-ons from one address on several nodes at once
count together.
"""
import os
import re
import signal
import struct
import threading
import time

import harness as h
import test_host as th
import test_host_limits as tlim
import board_caller as bc

USER_RECORD = 73
MESSAGE_RECORD = 142
# How long a wait may take with twenty callers on two busy cores.
SLOW = 90.0


def all_at_once(work, count):
    """Runs work(i) for i in range(count), each in a thread of its own;
    raises the first failure (each names its caller and step)."""
    errors = []

    def run(i):
        try:
            work(i)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(count)]
    for th_ in threads:
        th_.start()
    for th_ in threads:
        th_.join()
    if errors:
        raise AssertionError("%d of %d callers failed; the first: %s" % (len(errors), count, errors[0]))


def users(t):
    """USER.HST as whole records: (name, level, calls) each, checked."""
    with open(t.path("USER.HST"), "rb") as f:
        data = f.read()
    assert len(data) % USER_RECORD == 0, len(data)
    out = []
    for at in range(0, len(data), USER_RECORD):
        rec = data[at:at + USER_RECORD]
        name = rec[0:41].split(b"\0")[0]
        assert name and all(32 <= b < 127 for b in name), rec
        assert rec[41] == 1, ("no hashed password", rec)  # the marker of a hash
        assert rec[58] <= 9 and rec[59] in (0, 1) and rec[60] in (0, 1) and rec[69] in (0, 1), rec
        date, secs = struct.unpack_from("<II", rec, 61)
        assert 1000000 <= date <= 2000000 and secs < 86400, (name, date, secs)
        out.append((name.decode(), rec[58], struct.unpack_from("<H", rec, 71)[0]))
    return out


def messages(t):
    """MESSAGE.IDX as whole records with their texts: number -> (from,
    subject, text), every number once and every text there."""
    with open(t.path("MESSAGE.IDX"), "rb") as f:
        data = f.read()
    assert len(data) % MESSAGE_RECORD == 0, len(data)
    out = {}
    for at in range(0, len(data), MESSAGE_RECORD):
        rec = data[at:at + MESSAGE_RECORD]
        number = struct.unpack_from("<H", rec, 0)[0]
        assert number not in out, ("number twice", number)
        sender = rec[12:53].split(b"\0")[0].decode()
        subject = rec[94:135].split(b"\0")[0].decode()
        with open(t.path("%d.MSG" % number), "rb") as f:
            out[number] = (sender, subject, f.read().decode())
    return out


def texts(lines):
    return "".join(line + "\r\n" for line in lines)


def name_of(i):
    return "Caller%02d Node" % i


def post_lines(i, n):
    return ["post %d of caller %d" % (n, i), "second line %d/%d" % (i, n)]


def test_twenty_callers_at_once():
    count = 20
    with h.Setup("host-nodes-twenty") as t:
        board = bc.Board(t, count)
        ports = board.ports()
        mine = os.path.join(t.scratch.root, "callers")
        os.mkdir(mine)
        sent = {}
        posted = threading.Barrier(count)
        read = {}

        def visit(i):
            name = "UP%02d.BIN" % i
            sent[name] = bc.upload_file(mine, name, 4096 + 997 * i, i)
            c = bc.BoardCaller(ports[i % len(ports)], name_of(i), source="127.0.1.%d" % (i + 1),
                               timeout=SLOW)
            try:
                c.register()
                c.to_messages()
                for n in range(2):
                    c.post("Subject %d of %d" % (n, i), post_lines(i, n))
            except BaseException:
                posted.abort()  # the others stop waiting for this one
                raise
            posted.wait(SLOW)  # every post saved: each reader must find all
            read[i] = c.read_all()
            c.back_to_main()
            assert c.upload(mine, name, "Upload of %d" % i) == 0, (i, name)
            c.log_off()

        t0 = time.monotonic()
        all_at_once(visit, count)
        took = time.monotonic() - t0

        # Each registered once and called once.
        assert sorted((n, calls) for n, _, calls in users(t)) == \
            sorted((name_of(i).upper(), 1) for i in range(count))
        base = messages(t)
        assert sorted(base) == list(range(1, 2 * count + 1)), sorted(base)
        expected = {("CALLER%02d NODE" % i, "Subject %d of %d" % (n, i), texts(post_lines(i, n)))
                    for i in range(count) for n in range(2)}
        assert set(base.values()) == expected, set(base.values()) ^ expected
        for i, shown in read.items():
            got = {(f, s, text + "\n") for _, f, _, s, text in shown}
            want = {(f, s, text.replace("\r\n", "\n")) for f, s, text in expected}
            assert got == want, (i, len(shown), got - want, want - got)
        for name, data in sent.items():
            with open(t.path("up/" + name), "rb") as f:
                assert f.read() == data, name
        assert sorted(os.listdir(t.path("up"))) == sorted(list(sent) + ["XXXXXXXX.XXX"]), os.listdir(t.path("up"))
        with open(t.path("up/XXXXXXXX.XXX"), "rb") as f:
            lines = f.read().split(b"\r\n")
        assert lines.pop() == b"", lines
        want = {" UP%02d    .BIN        Upload of %d" % (i, i) for i in range(count)}
        assert sorted(l.decode() for l in lines) == sorted(want), lines
        # The call log: every call's lines there, each line whole.
        with open(t.path("HOST.LOG"), "rb") as f:
            log = [l for l in f.read().decode("cp437").splitlines() if l]
        for i in range(count):
            mine = [l for l in log if " | %s " % name_of(i).upper() in l]
            assert len(mine) == 1 and mine[0].endswith(" | 1200 BAUD | 127.0.1.%d" % (i + 1)), (i, mine)
        whole = re.compile(r"\* Host Log Opened: .+|"
                           r" *\d{1,2}:\d\d [ap]\.m\. \| .+ \| 1200 BAUD \| 127\.0\.1\.\d+|"
                           r" +\| Upload +\| \[Z\] UP\d\d\.BIN|"
                           r" +\| Elapsed Time +\| \d\d:\d\d:\d\d - GOODBYE")
        assert all(whole.fullmatch(l) for l in log), [l for l in log if not whole.fullmatch(l)]
        assert sum(l.endswith(" - GOODBYE") for l in log) == count, log
        assert sorted(l[-8:] for l in log if "| Upload " in l) == sorted(sent), log
        print("%d callers: %.1f s" % (count, took))


# Moments after the save is typed at which the node is killed: before the
# save starts, inside it (the text written, the index not yet; the index
# record being added), and after it.
KILL_DELAYS = (0.0, 0.0005, 0.001, 0.002, 0.004, 0.008, 0.016, 0.05)


def test_a_node_killed_in_a_post():
    others = 3
    with h.Setup("host-nodes-kill") as t:
        board = bc.Board(t, others + 1)
        ports = board.ports()
        stop = threading.Event()
        saved = {}  # subjects each other caller was told were saved

        def poster(i):
            c = bc.BoardCaller(ports[(i + 1) % len(ports)], name_of(i), source="127.0.2.%d" % (i + 1),
                               timeout=SLOW)
            c.register()
            c.to_messages()
            saved[i] = []
            while not stop.is_set():
                subject = "Other %d post %d" % (i, len(saved[i]))
                c.post(subject, post_lines(i, len(saved[i])))
                saved[i].append(subject)
            c.back_to_main()
            c.log_off()

        errors = []

        def run_poster(i):
            try:
                poster(i)
            except BaseException as e:  # noqa: BLE001 - reported below
                errors.append(e)
                stop.set()

        posters = [threading.Thread(target=run_poster, args=(i,), daemon=True) for i in range(others)]
        for p in posters:
            p.start()
        victim = "Vic Victim"
        port = ports[0]
        tried = []
        for round_, delay in enumerate(KILL_DELAYS):
            c = bc.BoardCaller(port, victim, source="127.0.3.1", timeout=SLOW)
            # The name logs on again at once: the killed node left it free.
            c.register() if round_ == 0 else c.log_on()
            c.to_messages()
            pid = board.node_pid(c)
            subject = "Victim post %d" % round_

            def kill(c, pid=pid, delay=delay):
                c.send(b"s\r")
                if delay:
                    time.sleep(delay)  # the moment of the kill is the case
                os.kill(pid, signal.SIGKILL)
            c.post(subject, post_lines(99, round_), save_at=kill)
            if not c.closed.wait(SLOW):
                raise AssertionError("the killed node's caller is still on line")
            c.sock.close()
            tried.append(subject)
            port = board.after_kill(pid, port)
            assert not errors, errors[0]
        stop.set()
        for p in posters:
            p.join(SLOW * 2)
        assert not errors, errors[0]
        assert not any(p.is_alive() for p in posters), "a caller beside the killed node stuck"

        users(t)  # every record whole
        base = messages(t)  # every record whole, each with its text
        by_subject = {s: (f, text) for f, s, text in base.values()}
        assert len(by_subject) == len(base), "a subject twice: %r" % base
        for i, subjects in saved.items():
            for n, s in enumerate(subjects):
                assert by_subject.get(s) == (name_of(i).upper(), texts(post_lines(i, n))), (s, by_subject.get(s))
        kept = []
        for n, s in enumerate(tried):
            if s in by_subject:
                assert by_subject[s] == (victim.upper(), texts(post_lines(99, n))), (s, by_subject[s])
                kept.append(s)
        assert set(by_subject) == {s for ss in saved.values() for s in ss} | set(kept), sorted(by_subject)
        print("posts beside the kills: %d; the killed node's posts kept: %d of %d" % (
            sum(len(v) for v in saved.values()), len(kept), len(tried)))


def test_failed_log_ons_on_several_nodes_count_together():
    with h.Setup("host-nodes-failures") as t:
        sysop = bytearray(USER_RECORD)
        sysop[0:10] = b"SAM SYSOP\0"
        sysop[41:49] = b"OWNPASS\0"
        t.write("USER.HST", bytes(sysop))
        board = bc.Board(t, 3, "failed log-ons = 3\nrefusal seconds = 600\n")
        ports = board.ports()
        # Two calls at once from one address, on two nodes: one wrong
        # password on the first, two on the second make three.
        first = th.call_from(ports[0], "127.0.4.1")
        second = th.call_from(ports[1 % len(ports)], "127.0.4.1")
        tlim.guess(first, 1)
        tlim.guess(second, 2)
        h.poll_until(lambda: any(tlim.REFUSED in c.received() for c in (first, second)),
                     "the third failure to refuse the address",
                     detail=lambda: "; received %r / %r" % (first.received()[-200:], second.received()[-200:]))
        for c in (first, second):
            c.close()
        got = tlim.refused_at_once(ports[2 % len(ports)], "127.0.4.1")
        assert tlim.REFUSED in got and b"FIRST and LAST" not in got, got
        # The calls just ended still hold their nodes while they finish.
        h.poll_until(lambda: len(board.node_pids()) < 3, "a node free for the next call", timeout=30)
        other = th.call_from(ports[2 % len(ports)], "127.0.4.2")  # another address gets in
        other.close()
        text = tlim.log(t)
        assert "Refusing calls for 600 s after 3 failed log-ons from 127.0.4.1" in text, text
        assert "Refused after failed log-ons from 127.0.4.1" in text, text


if __name__ == "__main__":
    h.run(test_twenty_callers_at_once, test_a_node_killed_in_a_post,
          test_failed_log_ons_on_several_nodes_count_together)
