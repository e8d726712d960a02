#!/usr/bin/env python3
"""Whole-program timings of orvantex on a pseudo-terminal of 80 x 25.

start-up: from fork to the main menu's help line arriving on the terminal
(median of several runs); idle: CPU time (user + system) used while the main
menu sits idle for a while, as a share of one core; the delay of a lone Esc.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PROGRAM = os.path.join(BUILD, "orvantex")
MARK = b"Access the dialling directory."
RUNS = int(os.environ.get("STARTUP_RUNS", "15"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))


def spawn(home):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(home)
        os.environ["TERM"] = "xterm-256color"
        os.environ["LANG"] = "C.UTF-8"
        os.execv(PROGRAM, [PROGRAM])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return pid, fd


def read_until(fd, mark, timeout=10.0):
    buf = b""
    end = time.time() + timeout
    while mark not in buf:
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
            break
        time.sleep(0.01)
    os.close(fd)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def main():
    home = tempfile.mkdtemp(prefix="orvx-bench-")
    open(os.path.join(home, "ORVANTEX.PRO"), "w").write("")
    try:
        times = []
        for _ in range(RUNS):
            t0 = time.perf_counter()
            pid, fd = spawn(home)
            read_until(fd, MARK)
            times.append((time.perf_counter() - t0) * 1000)
            stop(pid, fd)
        print("start-up to the drawn main menu: median %.1f ms (min %.1f, max %.1f, %d runs)" %
              (statistics.median(times), min(times), max(times), len(times)))

        pid, fd = spawn(home)
        read_until(fd, MARK)
        time.sleep(0.5)
        drain(fd)
        hz = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(pid)
        t0 = time.time()
        while time.time() - t0 < IDLE_SECONDS:
            drain(fd)
            time.sleep(0.2)
        used = (cpu_ticks(pid) - before) / hz
        wall = time.time() - t0
        print("idle in the main menu: %.3f s CPU in %.1f s = %.2f%% of one core" % (used, wall, 100 * used / wall))
        # A lone Esc: from the key to the "EXIT?" question on the screen.
        t0 = time.perf_counter()
        os.write(fd, b"\x1b")
        read_until(fd, b"EXIT?")
        print("lone Esc to the drawn EXIT? question: %.1f ms" % ((time.perf_counter() - t0) * 1000))
        stop(pid, fd)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
