#!/usr/bin/env python3
"""Whole-program timings of orvantex on a pseudo-terminal of 80 x 25.

start-up: from fork to the main menu's help line arriving on the terminal, in a
terminal that answers the device-attributes query as tmux does and in one that
never answers, interleaved with picocom and minicom on a pty (min / median /
max of several runs); idle: CPU time (user + system) used while the main
menu sits idle for a while, as a share of one core; the delay of a lone Esc.
"""
import fcntl
import os
import pty
import shutil
import select
import signal
import statistics
import struct
import sys
import termios
import time

import harness as h

PROGRAM = h.program()
MARK = b"Access the dialling directory."
RUNS = int(os.environ.get("STARTUP_RUNS", "15"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))


RUNNING = set()  # pids of the programs started here, ended on the way out

# Primary device attributes, asked and answered as between a program and tmux.
DA_QUERY = b"\x1b[c"
DA_ANSWER = b"\x1b[?1;2c"


def spawn(home, argv=None, env=None):
    argv = argv or [PROGRAM]
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(home)
        os.execve(argv[0], argv, env or h.clean_env(home, com1=None))
    RUNNING.add(pid)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", h.ROWS, h.COLUMNS, 0, 0))
    return pid, fd


def read_until(fd, mark, timeout=10.0, answer=True):
    """Reads until mark; answers the device-attributes query unless told not to."""
    buf = b""
    answered = 0
    end = time.time() + timeout
    while mark not in buf:
        if answer and buf.count(DA_QUERY) > answered:
            answered += 1
            os.write(fd, DA_ANSWER)
        left = end - time.time()
        if left <= 0:
            raise RuntimeError("no main menu; got %r" % buf[-400:])
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                buf += os.read(fd, 65536)
            except OSError:
                raise RuntimeError("program ended; got %r" % buf[-400:])
    return buf


def drain(fd):
    while select.select([fd], [], [], 0)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def stop(pid, fd):
    os.kill(pid, signal.SIGTERM)
    end = time.time() + 5
    while time.time() < end:
        drain(fd)
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            RUNNING.discard(pid)
            break
        time.sleep(0.01)
    os.close(fd)


def main():
    scratch = h.Scratch("bench")
    home = scratch.home
    scratch.write("ORVANTEX.PRO", h.PROTOCOLS)
    try:
        # The line picocom and minicom open: a pty nobody talks on.
        line_master, line_slave = os.openpty()
        line = os.ttyname(line_slave)
        env = h.clean_env(home, com1=None)
        kinds = [("orvantex, terminal answers", [PROGRAM], MARK, True),
                 ("orvantex, terminal silent", [PROGRAM], MARK, False)]
        if shutil.which("picocom"):
            kinds.append(("picocom", [shutil.which("picocom"), line], b"Terminal ready", True))
        if shutil.which("minicom"):
            kinds.append(("minicom", [shutil.which("minicom"), "-o", "-D", line], b"Welcome to minicom", True))
        times = {name: [] for name, _, _, _ in kinds}
        for _ in range(RUNS):
            for name, argv, mark, answer in kinds:
                t0 = time.perf_counter()
                pid, fd = spawn(home, argv, env)
                read_until(fd, mark, answer=answer)
                times[name].append((time.perf_counter() - t0) * 1000)
                stop(pid, fd)
        for name, _, _, _ in kinds:
            t = times[name]
            print("start-up to the drawn screen, %-27s min %6.1f  median %6.1f  max %6.1f ms (%d runs)" %
                  (name + ":", min(t), statistics.median(t), max(t), len(t)))
        if "minicom" in times:
            print("orvantex (answering terminal) / minicom, medians: %.2f" %
                  (statistics.median(times["orvantex, terminal answers"]) / statistics.median(times["minicom"])))
        os.close(line_master)
        os.close(line_slave)

        pid, fd = spawn(home)
        read_until(fd, MARK)
        time.sleep(0.5)
        drain(fd)
        before = h.cpu_seconds(pid)
        t0 = time.time()
        while time.time() - t0 < IDLE_SECONDS:
            drain(fd)
            time.sleep(0.2)
        used = h.cpu_seconds(pid) - before
        wall = time.time() - t0
        print("idle in the main menu: %.3f s CPU in %.1f s = %.2f%% of one core" % (used, wall, 100 * used / wall))
        # A lone Esc: from the key to the "EXIT?" question on the screen.
        t0 = time.perf_counter()
        os.write(fd, b"\x1b")
        read_until(fd, b"EXIT?")
        print("lone Esc to the drawn EXIT? question: %.1f ms" % ((time.perf_counter() - t0) * 1000))
        stop(pid, fd)
    finally:
        for pid in RUNNING:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        scratch.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
