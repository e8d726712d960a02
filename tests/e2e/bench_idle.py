#!/usr/bin/env python3
"""Idle cost of the whole program: wake-ups per second (the voluntary context
switches of all its threads, from /proc: each is a sleep that ended; the
involuntary ones are shown beside them) and CPU time, over a period in each
state where it waits for the user or the line: the main menu, the dialling
directory, a configuration menu, flash-back, the EXIT? box, Terminal Mode
before dialling, a session through the virtual modem and one on a pty as
COM1 (nothing sent on either), host mode waiting for a call and host mode
with a caller logged on who types nothing. Each must stay at 2 a second or
fewer.

Usage: bench_idle.py BUILD_DIR [--seconds N]   (10 s each by default)
"""
import os
import pty
import sys
import time
import tty

import harness as h
import test_host as th
import test_host_doors as td
import test_host_messages as tm

SCRIPT_PATH, SCRIPT = 1665, 64  # Config.ScriptPath; a directory entry's script
LIMIT = 2.05  # wake-ups a second; a little over 2 for a second that is 19 ticks


def seconds_arg():
    if "--seconds" in sys.argv:
        return float(sys.argv[sys.argv.index("--seconds") + 1])
    return 10.0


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
    rows = []

    def settled(name, pid):
        time.sleep(1)  # the step's own work is over
        rows.append((name,) + measure(pid, seconds))

    with h.Setup("bench-idle") as t:
        t.write("ORVANTEX.PRO")
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        settled("main menu", term.pid)
        for key, text, name in (("D", "Dialling Directory", "dialling directory"),
                                ("C", "Configuration", "configuration menu"),
                                ("F", "Replay", "flash-back")):
            term.keys(key)
            term.wait_text(text)
            settled(name, term.pid)
            term.keys("Escape")
            term.wait_gone(text)
            term.wait_text(h.MAIN_MENU)
        term.keys("Escape")
        term.wait_text("EXIT?")
        settled("EXIT? box", term.pid)
        term.keys("n")
        term.wait_gone("EXIT?")
        term.keys("T")
        term.wait_text("Terminal Mode")
        settled("Terminal Mode, not dialled", term.pid)
        term.keys("Escape")
        term.wait_gone("Terminal Mode")
        remote = t.remote()
        term.dial(remote)
        settled("session, virtual modem", term.pid)
    rows.append(("session, pty as COM1",) + pty_session(seconds))
    rows.append(("VIEWDATA, script awaiting",) + pty_session(seconds, viewdata_awaiting))
    with h.Setup("bench-idle-host") as t:
        t.write("USER.HST", tm.clear_user("ANN ABLE", "APW"))
        term, port = th.board(t)
        settled("host, waiting for a call", term.pid)
        c = td.TelnetCaller(port)
        c.wait(th.NAME_PROMPT)
        c.answer("Ann Able", "Password:")
        c.answer("apw", th.MAIN_PROMPT)
        settled("host, caller idle", term.pid)
        c.sock.close()
    print("idle over %.0f s              wake-ups/s  (involuntary/s)   CPU %%" % seconds)
    for name, wakes, involuntary, cpu in rows:
        print("%-28s %10.2f  (%10.2f)      %6.3f" % (name, wakes, involuntary, cpu))
    return 0 if max(r[1] for r in rows) <= LIMIT else 1


def viewdata_awaiting(t):
    """A VIEWDATA default entry whose script waits for a prompt that never
    comes; returns the text that shows once the session runs."""
    rec = bytearray(h.config_record(baud=9600, handshake=0, terminal=h.VIEWDATA))
    rec[SCRIPT_PATH:SCRIPT_PATH + len(t.home)] = t.home.encode()
    e = h.DEFAULT_ENTRY + SCRIPT
    rec[e:e + 5] = b"NEVER"
    t.write("ORVANTEX.CNF", bytes(rec))
    t.write("NEVER.SCR", 'AWAIT "never sent" 3600\r\n')
    return " Script "


def pty_session(seconds, prepare=lambda t: " Online "):
    """A direct-line session on a pty whose other side stays open and quiet;
    prepare(setup) writes the home and returns the text the session shows."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    try:
        with h.Setup("bench-idle-pty") as t:
            t.write("ORVANTEX.PRO")
            shown = prepare(t)
            term = t.start(com1=os.ttyname(slave))
            term.to_main_menu()
            term.keys("T")
            term.wait_text("Terminal Mode")
            term.keys("Enter")  # a direct line: the first key starts the session
            term.wait_text(shown)
            time.sleep(1)
            return measure(term.pid, seconds)
    finally:
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    sys.exit(main())
