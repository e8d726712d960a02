#!/usr/bin/env python3
"""Idle cost of the whole program: wake-ups per second (the voluntary context
switches of all its threads, from /proc: each is a sleep that ended; the
involuntary ones are shown beside them) and CPU time, over a period in the
main menu, in a session connected through the virtual modem and in one on a
pty as COM1, with nothing sent on either.

Usage: bench_idle.py BUILD_DIR [--seconds N]   (30 s each by default)
"""
import os
import pty
import sys
import time
import tty

import harness as h


def seconds_arg():
    if "--seconds" in sys.argv:
        return float(sys.argv[sys.argv.index("--seconds") + 1])
    return 30.0


def switches(pid):
    """Voluntary and involuntary context switches of every thread so far."""
    total = [0, 0]
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total[0] += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        total[1] += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def measure(pid, seconds):
    s0, c0, t0 = switches(pid), h.cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)  # the idle period itself is what is measured
    s1, c1, t1 = switches(pid), h.cpu_seconds(pid), time.monotonic()
    span = t1 - t0
    return (s1[0] - s0[0]) / span, (s1[1] - s0[1]) / span, (c1 - c0) / span * 100


def main():
    seconds = seconds_arg()
    with h.Setup("bench-idle") as t:
        t.write("ORVANTEX.PRO")
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        time.sleep(1)  # the start-up's own work is over
        menu = measure(term.pid, seconds)
        remote = t.remote()
        term.dial(remote)
        time.sleep(1)
        session = measure(term.pid, seconds)
    line = pty_session(seconds)
    print("idle over %.0f s          wake-ups/s  (involuntary/s)   CPU %%" % seconds)
    print("main menu               %10.2f  (%10.2f)      %6.3f" % menu)
    print("session, virtual modem  %10.2f  (%10.2f)      %6.3f" % session)
    print("session, pty as COM1    %10.2f  (%10.2f)      %6.3f" % line)
    return 0 if max(menu[0], session[0], line[0]) <= 2.05 else 1


def pty_session(seconds):
    """A direct-line session on a pty whose other side stays open and quiet."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    try:
        with h.Setup("bench-idle-pty") as t:
            t.write("ORVANTEX.PRO")
            term = t.start(com1=os.ttyname(slave))
            term.wait_text(h.MAIN_MENU)
            term.keys("T")
            term.wait_text("Terminal Mode")
            term.keys("Enter")  # a direct line: the first key starts the session
            term.wait_text(" Online ")
            time.sleep(1)
            return measure(term.pid, seconds)
    finally:
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    sys.exit(main())
