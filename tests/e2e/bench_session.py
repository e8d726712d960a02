#!/usr/bin/env python3
"""Whole-program throughput: 20 MB of plain text, then 5 MB of real ANSI
screens (tests/fixtures/ansi, each after a clear), from a local server into an
80x25 tmux pane, interleaved, five times each:

  orvantex   COM1 on the virtual modem, dialled to a TCP server (ANSI-BBS)
  nc         the same TCP stream printed by nc in the same geometry
  orvantex   COM1 a pty whose other side this script writes (direct line)
  picocom    on a pty likewise

Each run counts from the first byte sent until the end mark shows on the
screen. CPU (user + system) is counted for the receiving program and for the
pane's tmux server apart: orvantex draws at most every 40 ms, while nc and
picocom hand every byte to tmux, which then does the terminal's work; their
sum is what the whole costs. Printed: min / median / max MB/s, CPU seconds
per MB (program, tmux, both), and the median ratios.

Usage: bench_session.py BUILD_DIR [--mb N] [--art-mb N] [--reps N]
"""
import os
import pty
import shlex
import shutil
import socket
import statistics
import sys
import threading
import time
import tty

import harness as h


def arg(name, default):
    if name in sys.argv:
        return type(default)(sys.argv[sys.argv.index(name) + 1])
    return default


MB = arg("--mb", 20)
ART_MB = arg("--art-mb", 5)
REPS = arg("--reps", 5)
MARK = b"END-OF-STREAM-7f3a9"
ART = ("x84-tetris.ans", "moebius-numpad_mappings.ans", "enigma-WELCOME1.ANS")


def text_payload():
    line = b"".join(bytes([32 + (i * 7) % 95]) for i in range(78)) + b"\r\n"
    data = line * (MB * 1000000 // len(line))
    return data + MARK + b"\r\n"


def art_payload():
    """The fixtures' screens as a board sends them (bare LF as CR LF), each
    after a clear, repeated; the mark on a cleared screen at the end."""
    block = b""
    for name in ART:
        with open(h.fixture("ansi", name), "rb") as f:
            block += b"\x1b[0m\x1b[2J" + f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    data = block * max(1, ART_MB * 1000000 // len(block))
    return data + b"\x1b[0m\x1b[2J" + MARK + b"\r\n"


DATA = b""  # the payload of the runs under way


def wait_mark(term, timeout=120):
    term.wait_for(lambda s: MARK.decode() in s, "the end mark", timeout=timeout)


def run_orvantex_modem():
    with h.Setup("bench-session") as t:
        t.write("ORVANTEX.PRO")
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        conn = term.dial(t.remote())
        cpu0, tmux0, t0 = h.cpu_seconds(term.pid), h.cpu_seconds(term.server_pid), time.monotonic()
        threading.Thread(target=lambda: conn.sock.sendall(DATA), daemon=True).start()
        wait_mark(term)
        return time.monotonic() - t0, h.cpu_seconds(term.pid) - cpu0, h.cpu_seconds(term.server_pid) - tmux0


def serve_once(data):
    """A server on 127.0.0.1 that sends data to its first caller; returns the
    port and an event set (with the start time) once the caller is there."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    started = {}
    ready = threading.Event()

    def serve():
        c, _ = srv.accept()
        started["t0"] = time.monotonic()
        ready.set()
        try:
            c.sendall(data)
            time.sleep(30)
        except OSError:
            pass
        c.close()
        srv.close()

    threading.Thread(target=serve, daemon=True).start()
    return srv.getsockname()[1], started, ready


def pane(name, command):
    """A bare tmux pane of the program's geometry running command; returns
    (terminal, pid of the command)."""
    scratch = h.Scratch(name)
    term = h.Terminal(scratch.home, scratch.root)
    pidfile = os.path.join(scratch.root, "cmd.pid")
    term.tmux("new-session", "-d", "-s", term.target, "-x", str(h.COLUMNS), "-y", str(h.ROWS),
              "sh -c %s" % shlex.quote("echo $$ > %s; exec %s" % (shlex.quote(pidfile), command)))
    term.server_pid = int(term.tmux("display", "-p", "-t", term.target, "#{pid}").stdout.strip())
    pid = int(h.poll_until(lambda: open(pidfile).read().strip() if os.path.exists(pidfile) else "",
                           "the command to start"))
    term.pid = pid
    return scratch, term, pid


def run_nc():
    port, started, ready = serve_once(DATA)
    scratch, term, pid = pane("bench-nc", "nc 127.0.0.1 %d" % port)
    try:
        ready.wait(10)
        cpu0, tmux0 = h.cpu_seconds(pid), h.cpu_seconds(term.server_pid)
        wait_mark(term)
        return (time.monotonic() - started["t0"], h.cpu_seconds(pid) - cpu0,
                h.cpu_seconds(term.server_pid) - tmux0)
    finally:
        term.close()
        scratch.remove()


def feed_pty(master):
    def write():
        try:
            os.write(master, b"")
            view = memoryview(DATA)
            while view:
                n = os.write(master, view[:65536])
                view = view[n:]
        except OSError:
            pass

    threading.Thread(target=write, daemon=True).start()


def open_pty():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def run_picocom():
    master, slave, name = open_pty()
    scratch, term, pid = pane("bench-picocom", "picocom -q -b 115200 %s" % name)
    try:
        time.sleep(0.5)  # picocom has set the line up (nothing to poll for)
        cpu0, tmux0, t0 = h.cpu_seconds(pid), h.cpu_seconds(term.server_pid), time.monotonic()
        feed_pty(master)
        wait_mark(term)
        return time.monotonic() - t0, h.cpu_seconds(pid) - cpu0, h.cpu_seconds(term.server_pid) - tmux0
    finally:
        term.close()
        scratch.remove()
        os.close(master)
        os.close(slave)


def run_orvantex_pty():
    master, slave, name = open_pty()
    try:
        with h.Setup("bench-session-pty") as t:
            t.write("ORVANTEX.PRO")
            term = t.start(com1=name)
            term.wait_text(h.MAIN_MENU)
            term.keys("T")
            term.wait_text("Terminal Mode")
            term.keys("Enter")  # a direct line: the first key starts the session
            term.wait_text(" Online ")
            cpu0, tmux0, t0 = h.cpu_seconds(term.pid), h.cpu_seconds(term.server_pid), time.monotonic()
            feed_pty(master)
            wait_mark(term)
            return time.monotonic() - t0, h.cpu_seconds(term.pid) - cpu0, h.cpu_seconds(term.server_pid) - tmux0
    finally:
        os.close(master)
        os.close(slave)


RUNS = [
    ("orvantex (virtual modem)", run_orvantex_modem),
    ("nc in tmux", run_nc),
    ("orvantex (pty as COM1)", run_orvantex_pty),
    ("picocom (pty)", run_picocom),
]


def report(title, results):
    mb = len(DATA) / 1e6
    print("%s: %.1f MB into an 80x25 tmux pane, %d runs each" % (title, mb, REPS))
    print("%-26s %8s %8s %8s   %s" % ("", "min", "median", "max", "MB/s; CPU s/MB median: program, tmux, both"))
    med = {}
    for name, _ in RUNS:
        rates = sorted(mb / wall for wall, _, _ in results[name])
        cpu = statistics.median(c / mb for _, c, _ in results[name])
        tmux = statistics.median(t / mb for _, _, t in results[name])
        both = statistics.median((c + t) / mb for _, c, t in results[name])
        med[name] = statistics.median(rates)
        print("%-26s %8.1f %8.1f %8.1f   %.4f  %.4f  %.4f" % (name, rates[0], med[name], rates[-1], cpu, tmux, both))
    print("ratios of the medians (MB/s):")
    print("  orvantex (virtual modem) / nc       %.2f" % (med[RUNS[0][0]] / med[RUNS[1][0]]))
    print("  orvantex (virtual modem) / picocom  %.2f" % (med[RUNS[0][0]] / med[RUNS[3][0]]))
    print("  orvantex (pty) / nc                 %.2f" % (med[RUNS[2][0]] / med[RUNS[1][0]]))
    print("  orvantex (pty) / picocom            %.2f" % (med[RUNS[2][0]] / med[RUNS[3][0]]), flush=True)


def main():
    global DATA
    if not shutil.which("nc") or not shutil.which("picocom"):
        print("bench_session: needs nc and picocom (make bench installs them)")
        return 1
    for title, make in (("plain text", text_payload), ("ANSI art", art_payload)):
        DATA = make()
        results = {name: [] for name, _ in RUNS}
        for rep in range(REPS):
            for name, run in RUNS:  # interleaved: a noisy moment hits every program
                results[name].append(run())
        report(title, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
