#!/usr/bin/env python3
"""Whole-program latency on a quiet line, from a byte leaving a local server
to its glyph in an 80x25 tmux pane.

Echo: each program runs in a tmux pane of its own, on a pty whose other side
this script drives as the remote (orvantex with that pty as COM1, a direct
line; picocom on a pty likewise). A key is typed into the pane, the remote
echoes it, and the time is taken from the echo's write to the moment the
pane's output holds the glyph: a tmux control-mode client (tmux -C) reports
every piece of output the pane gets (%output), so no screen is polled.
Keys go one at a time with a typist's gap; the programs take turns in
rounds (a noisy moment hits every one), KEYS keys each in all:

  orvantex TELETYPE, orvantex ANSI-BBS, orvantex VIEWDATA, picocom

Script: orvantex runs its default entry's script of AWAIT/REPLY pairs on a
pty line; the time is taken from the write of each awaited prompt to the
first byte of the reply.

Printed: min / median / p95 / max in milliseconds, and the goals: median echo
within 1.5 x picocom's and under 20 ms, script reply under 50 ms (exit 1 when
one is missed).

Usage: bench_latency.py BUILD_DIR [--keys N] [--rounds N] [--prompts N]
"""
import os
import pty
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time
import tty

import harness as h
import bench_session as bs


def arg(name, default):
    if name in sys.argv:
        return type(default)(sys.argv[sys.argv.index(name) + 1])
    return default


KEYS = arg("--keys", 200)
ROUNDS = arg("--rounds", 10)
PROMPTS = arg("--prompts", 30)  # a script of that many pairs, run twice
GAP = (0.02, 0.05)  # seconds between keys: a fast typist, never in step with a timer
GLYPH_TIMEOUT = 3.0
ALPHABET = "abcdefgijknopqvwxyz"  # no letter that ends a common escape sequence
SCRIPT_PATH = 1665  # Config.ScriptPath
SCRIPT = 64  # in a directory entry
ESCAPES = re.compile(r"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()*+].|.)", re.S)


class Line:
    """A raw pty pair: the program opens `name`, this script is the remote on
    the master side, reading in a thread of its own."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)
        self.lock = threading.Condition()
        self.received = b""
        self.echo = False
        self.awaited = None  # a byte whose echo is timed
        self.sent_at = None
        self.stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.2)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            with self.lock:
                self.received += data
                if self.echo:
                    if self.awaited is not None and self.awaited in data:
                        self.sent_at = time.monotonic()
                    os.write(self.master, data)
                self.lock.notify_all()

    def send(self, data):
        t = time.monotonic()
        os.write(self.master, data)
        return t

    def got(self, pred, timeout):
        """Whether pred(all received) holds within timeout seconds."""
        with self.lock:
            return self.lock.wait_for(lambda: pred(self.received), timeout)

    def wait_received(self, pred, timeout=10):
        if not self.got(pred, timeout):
            raise AssertionError("the line never got what was awaited: %r" % self.received[-80:])

    def close(self):
        self.stop = True
        self.thread.join(1)
        os.close(self.master)
        os.close(self.slave)


def unescape(text):
    """A %output payload: tmux writes bytes below 32 and the backslash as \\ooo."""
    raw = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), text)
    return ESCAPES.sub("", raw)


class Control:
    """A tmux control-mode client on a terminal's server: keys go in as
    commands on its input, the pane's output comes out timed."""

    def __init__(self, term):
        self.term = term
        self.proc = subprocess.Popen(
            ["tmux", "-S", term.socket, "-f", term._config, "-C", "attach", "-t", term.target],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.cond = threading.Condition()
        self.output = []  # (time, text without escape sequences)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            t = time.monotonic()
            if line.startswith("%output "):
                text = unescape(line.rstrip("\n").split(" ", 2)[2])
                with self.cond:
                    self.output.append((t, text))
                    self.cond.notify_all()

    def type(self, ch):
        self.proc.stdin.write("send-keys -t %s -l %s\n" % (self.term.target, ch))
        self.proc.stdin.flush()

    def glyph_after(self, ch, since, start, timeout):
        """The time of the first output at or after index start that holds ch,
        or None."""
        end = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                for t, text in self.output[i:]:
                    if t >= since and ch in text:
                        return t
                i = len(self.output)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.output)

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Program:
    """One program on its own line and pane, with its samples."""

    def __init__(self, name):
        self.name = name
        self.samples = []
        self.misses = 0

    def echo_keys(self, n):
        line, ctl = self.line, self.control
        for _ in range(n):
            ch = random.choice(ALPHABET)
            with line.lock:
                line.awaited, line.sent_at = ch.encode(), None
            start = ctl.mark()
            ctl.type(ch)
            with line.lock:
                ok = line.lock.wait_for(lambda: line.sent_at is not None, GLYPH_TIMEOUT)
                sent = line.sent_at
                line.awaited = None
            shown = ctl.glyph_after(ch, sent, start, GLYPH_TIMEOUT) if ok else None
            if shown is None:
                self.misses += 1
            else:
                self.samples.append(shown - sent)
            time.sleep(random.uniform(*GAP))


def start_orvantex(setup, line, terminal, script=None):
    """orvantex with the pty as COM1, in a session on that direct line."""
    rec = bytearray(h.config_record(baud=9600, handshake=0, terminal=terminal, dest_bs=True))
    if script:
        rec[SCRIPT_PATH:SCRIPT_PATH + len(setup.home)] = setup.home.encode()
        e = h.DEFAULT_ENTRY + SCRIPT
        rec[e:e + len(script)] = script
    setup.write("ORVANTEX.CNF", bytes(rec))
    setup.write("ORVANTEX.PRO")
    term = setup.start(com1=line.name)
    term.to_main_menu()
    term.keys("T")
    term.wait_text("Terminal Mode")
    term.keys("Enter")  # a direct line: the first key starts the session
    if script:
        term.wait_status(" Script ")
    else:
        term.wait_text("Snap Frame Image" if terminal == h.VIEWDATA else " Online ")
    return term


def echo_bench():
    programs = [Program("orvantex TELETYPE"), Program("orvantex ANSI-BBS"), Program("orvantex VIEWDATA"),
                Program("picocom")]
    opened = []
    try:
        for p, kind in zip(programs, (h.TELETYPE, h.ANSI_BBS, h.VIEWDATA, None)):
            p.line = Line()
            if kind is None:
                p.scratch, p.term, _ = bs.pane("bench-latency-picocom", "picocom -q -b 115200 %s" % p.line.name)
                opened.append(p)
                # picocom has the line once it sends what is typed on it
                # (not "#": a tmux command line takes it for a comment).
                p.control = Control(p.term)
                def through(p=p):
                    p.control.type("z")
                    return p.line.got(lambda r: b"z" in r, 0.2)
                h.poll_until(through, "picocom to pass a key to the line")
            else:
                p.setup = h.Setup("bench-latency")
                opened.append(p)
                p.term = start_orvantex(p.setup, p.line, kind)
                p.control = Control(p.term)
            p.line.echo = True
        per_round = max(1, KEYS // ROUNDS)
        for _ in range(ROUNDS):
            for p in programs:
                p.echo_keys(per_round)
    finally:
        for p in opened:
            if hasattr(p, "control"):
                p.control.close()
            if hasattr(p, "setup"):
                p.setup.__exit__(None, None, None)
            else:
                p.term.close()
                p.scratch.remove()
            p.line.close()
    return programs


def script_bench():
    """Reply times of a script of AWAIT/REPLY pairs, run twice."""
    samples = []
    for _ in range(2):
        line = Line()
        try:
            with h.Setup("bench-latency-script") as t:
                t.write("PAIRS.SCR", "".join('AWAIT "Q%02d>" 20\r\nREPLY "a%02d|"\r\n' % (i, i)
                                             for i in range(PROMPTS)))
                start_orvantex(t, line, h.TELETYPE, b"PAIRS")
                for i in range(PROMPTS):
                    with line.lock:
                        seen = len(line.received)
                    sent = line.send(b"\r\nQ%02d> " % i)
                    reply = b"a%02d\r" % i
                    line.wait_received(lambda r: reply[:1] in r[seen:])
                    got = time.monotonic()
                    line.wait_received(lambda r: reply in r[seen:])
                    samples.append(got - sent)
        finally:
            line.close()
    return samples


def spread(samples):
    s = sorted(samples)
    p95 = s[min(len(s) - 1, max(0, -(-95 * len(s) // 100) - 1))]
    return s[0] * 1000, statistics.median(s) * 1000, p95 * 1000, s[-1] * 1000


def main():
    if not shutil.which("picocom"):
        print("bench_latency: needs picocom (make bench installs it)")
        return 1
    random.seed(7)
    programs = echo_bench()
    replies = script_bench()
    print("echo of typed keys, pty line, %d keys each in %d interleaved rounds (ms)" % (KEYS, ROUNDS))
    print("%-22s %8s %8s %8s %8s   %s" % ("", "min", "median", "p95", "max", "missed"))
    for p in programs:
        print("%-22s %8.2f %8.2f %8.2f %8.2f   %d" % ((p.name,) + spread(p.samples) + (p.misses,)))
    print("script: awaited prompt to the reply, %d prompts (ms)" % len(replies))
    print("%-22s %8.2f %8.2f %8.2f %8.2f" % (("orvantex",) + spread(replies)))
    pico = statistics.median(programs[-1].samples) * 1000
    ok = True
    for p in programs[:-1]:
        med = statistics.median(p.samples) * 1000 if p.samples else float("inf")
        good = med < 20 and med <= 1.5 * pico and p.misses == 0
        ok &= good
        print("  %-20s median %.2f ms = %.2f x picocom's: %s" % (p.name, med, med / pico, "met" if good else "MISSED"))
    reply_med = statistics.median(replies) * 1000
    ok &= reply_med < 50
    print("  %-20s median %.2f ms: %s" % ("script reply", reply_med, "met" if reply_med < 50 else "MISSED"),
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
