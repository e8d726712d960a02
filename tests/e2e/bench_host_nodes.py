#!/usr/bin/env python3
"""Host mode with many callers: how long a caller waits while other nodes
are busy. The sample board takes 20 callers at once; 19 of them stay logged
on, and for each measurement `busy - 1` of them read every message in a
loop (the others sit at a menu) while one more caller, alone on the rest of
the board, is timed:

  log-on   from the connect to the main menu (a known user: the name, the
           password; the ring and the answer are in it)
  menu key from M at the main menu to the messages menu's prompt
  post     from the RETURN that saves a message to "Message Saved!"

with 1, 5 and 20 nodes busy (the timed caller counts as one), in turns so
that a noisy moment hits every level, REPS times each. Printed: min / median
/ max seconds per level, the median against the one with 1 busy, and the
resident memory of each node process and of the host beneath which they
run, sampled with 20 busy.

Usage: bench_host_nodes.py BUILD_DIR [--reps N]
"""
import statistics
import sys
import threading
import time

import harness as h
import board_caller as bc

NODES = 20
LEVELS = (1, 5, 20)
TIMEOUT = 120.0
FINE = 0.0005  # the timed caller's polling: well below what is timed


def arg(name, default):
    for a in sys.argv[1:]:
        if a.startswith(name + "="):
            return int(a.split("=", 1)[1])
    return default


class Reader:
    """A caller who stays on and, while `active`, reads every message over
    and over from the messages menu."""

    def __init__(self, port, i):
        self.c = bc.BoardCaller(port, "Reader%02d Busy" % i, source="127.0.6.%d" % (i + 1), timeout=TIMEOUT)
        self.c.register()
        self.c.to_messages()
        self.c.post("Reader %d says hello" % i, ["a line from reader %d" % i])
        self.active = threading.Event()
        self.rounds = 0  # reading rounds finished
        self.stop = False
        self.error = None
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        try:
            while not self.stop:
                if not self.active.wait(0.2):
                    continue
                self.c.read_all()
                self.rounds += 1
        except BaseException as e:  # noqa: BLE001 - shown by the main loop
            self.error = e

    def end(self):
        self.stop = True
        self.active.clear()
        self.thread.join(TIMEOUT)
        self.c.back_to_main()
        self.c.log_off()


def set_busy(readers, busy):
    """busy - 1 readers reading (the timed caller is the last busy node);
    returns once each of them has read a whole round in this state."""
    for n, r in enumerate(readers):
        if n < busy - 1:
            r.active.set()
        else:
            r.active.clear()
    marks = [(r, r.rounds) for r in readers[:busy - 1]]
    h.poll_until(lambda: all(r.rounds > m + 1 for r, m in marks) or any(r.error for r in readers),
                 "the readers to be busy", timeout=TIMEOUT)
    for r in readers:
        if r.error:
            raise r.error


def timed_call(port, board, sample_rss):
    """One log-on and one post by the timed caller; returns their seconds."""
    c = bc.BoardCaller(port, "Timed Caller", source="127.0.7.1", timeout=TIMEOUT, poll=FINE)
    t0 = c.connected_at
    c.log_on()
    log_on = time.monotonic() - t0
    if sample_rss:
        sample_rss()
    t1 = time.monotonic()
    c.to_messages()
    menu = time.monotonic() - t1
    took = []

    def save(c):
        t1 = time.monotonic()
        c.answer("s", bc.SAVED)
        took.append(time.monotonic() - t1)
        c.wait(bc.MESSAGES_PROMPT)
    pid = board.node_pid(c)
    c.post("Timed post", ["timed text"], save_at=save)
    c.back_to_main()
    c.log_off()
    board.wait_free(pid)  # the next timed call waits for no hang-up
    return log_on, menu, took[0]


def spread(values):
    v = sorted(values)
    return v[0], statistics.median(v), v[-1]


def main():
    reps = arg("--reps", 5)
    with h.Setup("bench-host-nodes") as t:
        board = bc.Board(t, NODES, "calls per address = 2\n", timeout=TIMEOUT)
        ports = board.ports()
        first = bc.BoardCaller(ports[-1], "Timed Caller", source="127.0.7.1", timeout=TIMEOUT)
        first.register()
        pid = board.node_pid(first)
        first.log_off()
        board.wait_free(pid)
        readers = [None] * (NODES - 1)

        def start(i):
            readers[i] = Reader(ports[i], i)
        threads = [threading.Thread(target=start, args=(i,)) for i in range(NODES - 1)]
        for th_ in threads:
            th_.start()
        for th_ in threads:
            th_.join()
        if any(r is None for r in readers):
            print("bench_host_nodes: a reader did not get on")
            return 1

        results = {level: [] for level in LEVELS}
        rss = {}

        def sample_rss():
            rss["nodes"] = [bc.rss_kib(p) for p in board.node_pids()]
            rss["host"] = [bc.rss_kib(p) for p in board.host_pids()] if board.one_process else []

        for rep in range(reps):
            order = LEVELS[rep % len(LEVELS):] + LEVELS[:rep % len(LEVELS)]
            for level in order:
                set_busy(readers, level)
                sampling = sample_rss if level == NODES and rep == 0 else None
                results[level].append(timed_call(ports[-1], board, sampling))
        ends = [threading.Thread(target=r.end) for r in readers]  # each log-off rests 2 s
        for th_ in ends:
            th_.start()
        for th_ in ends:
            th_.join()

    print("%d callers at once on the sample board, %d runs per level; seconds, min / median / max" % (NODES, reps))
    columns = ("log-on", "menu key", "post")
    print("%-6s" % "busy" + "".join("   %-26s" % c for c in columns))
    med = {}
    for level in LEVELS:
        cells = [spread([r[k] for r in results[level]]) for k in range(len(columns))]
        med[level] = [c[1] for c in cells]
        print("%-6d" % level + "".join("   %8.4f %8.4f %8.4f" % c for c in cells))
    worst = max(LEVELS)
    ratios = [w / one for w, one in zip(med[worst], med[1])]
    print("median with %d busy / with 1: %s (at most 2: %s)" % (
        worst, ", ".join("%s %.2f" % (c, r) for c, r in zip(columns, ratios)),
        "yes" if max(ratios[0], ratios[2]) <= 2 else "NO"))
    nodes = [k for k in rss.get("nodes", []) if k]
    if nodes:
        print("resident memory with %d busy: %d node processes, min %d / median %d / max %d KiB%s" % (
            NODES, len(nodes), min(nodes), statistics.median(nodes), max(nodes),
            "; the host %d KiB" % rss["host"][0] if rss.get("host") else " (each a copy of the program)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
