#!/usr/bin/env python3
"""Host mode with many callers: how long a caller waits while other nodes
are busy. The sample board takes 20 callers at once; 19 of them stay logged
on (each driven from a process of its own, answering every prompt within
--busy-poll-ms), and for each measurement `busy - 1` of them read every
message in a loop (the others sit at a menu) while one more caller, alone
on the rest of the board, is timed:

  log-on   from the connect to the main menu (a known user: the name, the
           password; the ring and the answer are in it)
  menu key from M at the main menu to the messages menu's prompt
  post     from the RETURN that saves a message to "Message Saved!"

with 1, 5 and 20 nodes busy (the timed caller counts as one), in turns so
that a noisy moment hits every level, REPS times each. Printed: min / median
/ max seconds per level, the median against the one with 1 busy, the
readers' pace and the CPU the nodes used meanwhile, and the resident memory
of each node process and of the host beneath which they run, sampled with
20 busy.

Usage: bench_host_nodes.py BUILD_DIR [--reps=N] [--busy-poll-ms=N]
"""
import statistics
import sys
import multiprocessing as mp
import time

import harness as h
import board_caller as bc

NODES = 20
LEVELS = (1, 5, 20)
TIMEOUT = 120.0
FINE = 0.0005  # the timed caller's polling: well below what is timed
# The readers answer each prompt within this many ms (--busy-poll-ms): 20 as
# the tests' callers, 2 keeps every reader's node working flat out.
BUSY_POLL_MS = 20


def arg(name, default):
    for a in sys.argv[1:]:
        if a.startswith(name + "="):
            return int(a.split("=", 1)[1])
    return default


class Reader:
    """A caller in a process of its own (its polling takes no time from the
    timed caller's) who stays on and, while `active`, reads every message
    over and over from the messages menu."""

    def __init__(self, port, i, poll):
        self.poll = poll
        self.active, self.ready, self.stop = mp.Event(), mp.Event(), mp.Event()
        self._rounds = mp.Value("l", 0)
        self._errors = mp.Queue()
        self.error = None
        self.proc = mp.Process(target=self._run, args=(port, i), daemon=True)
        self.proc.start()

    @property
    def rounds(self):
        """Reading rounds finished."""
        return self._rounds.value

    def failed(self):
        if self.error is None and not self._errors.empty():
            self.error = AssertionError(self._errors.get())
        return self.error

    def _run(self, port, i):
        try:
            c = bc.BoardCaller(port, "Reader%02d Busy" % i, source="127.0.6.%d" % (i + 1), timeout=TIMEOUT,
                               poll=self.poll)
            c.register()
            c.to_messages()
            c.post("Reader %d says hello" % i, ["a line from reader %d" % i])
            self.ready.set()
            while not self.stop.is_set():
                if not self.active.wait(0.2):
                    continue
                c.read_all()
                with self._rounds.get_lock():
                    self._rounds.value += 1
            c.back_to_main()
            c.log_off()
        except BaseException as e:  # noqa: BLE001 - shown by the main process
            self._errors.put(str(e))

    def end(self):
        self.stop.set()
        self.active.clear()
        self.proc.join(TIMEOUT)


def set_busy(readers, busy):
    """busy - 1 readers reading (the timed caller is the last busy node);
    returns once each of them has read a whole round in this state."""
    for n, r in enumerate(readers):
        if n < busy - 1:
            r.active.set()
        else:
            r.active.clear()
    marks = [(r, r.rounds) for r in readers[:busy - 1]]
    h.poll_until(lambda: all(r.rounds > m + 1 for r, m in marks) or any(r.failed() for r in readers),
                 "the readers to be busy", timeout=TIMEOUT)
    for r in readers:
        if r.failed():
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


def nodes_cpu(board):
    """CPU seconds used so far by each node process, by pid."""
    out = {}
    for pid in board.node_pids():
        try:
            out[pid] = h.cpu_seconds(pid)
        except OSError:
            pass
    return out


def spread(values):
    v = sorted(values)
    return v[0], statistics.median(v), v[-1]


def main():
    reps = arg("--reps", 5)
    with h.Setup("bench-host-nodes") as t:
        board = bc.Board(t, NODES, "calls per address = 2\n", timeout=TIMEOUT)
        ports = board.ports()
        # The readers' processes start before this one has threads.
        busy_poll = arg("--busy-poll-ms", BUSY_POLL_MS) / 1000
        readers = [Reader(ports[i], i, busy_poll) for i in range(NODES - 1)]
        h.poll_until(lambda: all(r.ready.is_set() for r in readers) or any(r.failed() for r in readers),
                     "the readers to get on", timeout=TIMEOUT)
        for r in readers:
            if r.failed():
                raise r.error
        first = bc.BoardCaller(ports[-1], "Timed Caller", source="127.0.7.1", timeout=TIMEOUT)
        first.register()
        pid = board.node_pid(first)
        first.log_off()
        board.wait_free(pid)

        results = {level: [] for level in LEVELS}
        load = {level: [] for level in LEVELS}  # the readers' rounds per second meanwhile
        rss = {}

        def sample_rss():
            rss["nodes"] = [bc.rss_kib(p) for p in board.node_pids()]
            rss["host"] = [bc.rss_kib(p) for p in board.host_pids()] if board.one_process else []

        for rep in range(reps):
            order = LEVELS[rep % len(LEVELS):] + LEVELS[:rep % len(LEVELS)]
            for level in order:
                set_busy(readers, level)
                sampling = sample_rss if level == NODES and rep == 0 else None
                r0, t0, cpu0 = sum(r.rounds for r in readers), time.monotonic(), nodes_cpu(board)
                results[level].append(timed_call(ports[-1], board, sampling))
                took = time.monotonic() - t0
                cpu1 = nodes_cpu(board)
                cpu = sum(c - cpu0[p] for p, c in cpu1.items() if p in cpu0)
                load[level].append(((sum(r.rounds for r in readers) - r0) / took, cpu / took))
        for r in readers:  # each log-off rests 2 s: all stop, then each is waited for
            r.stop.set()
        for r in readers:
            r.end()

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
    print("meanwhile, with the other callers answering within %d ms: their rounds of every message per second, "
          "and the CPU cores the nodes used: %s" % (arg("--busy-poll-ms", BUSY_POLL_MS), ", ".join(
              "%d busy %.1f / %.2f" % (level, statistics.median(r for r, _ in load[level]),
                                       statistics.median(c for _, c in load[level])) for level in LEVELS)))
    nodes = [k for k in rss.get("nodes", []) if k]
    if nodes:
        print("resident memory with %d busy: %d node processes, min %d / median %d / max %d KiB%s" % (
            NODES, len(nodes), min(nodes), statistics.median(nodes), max(nodes),
            "; the host %d KiB" % rss["host"][0] if rss.get("host") else " (each a copy of the program)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
