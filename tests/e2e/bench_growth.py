#!/usr/bin/env python3
"""Costs that grow with the board, end to end: orvantex /H on the sample
board (virtual modem listening on 127.0.0.1), called by a plain socket
caller, with a user file, a message base and a file area of growing size.

  log-on      10 / 1,000 / 100,000 users: the name to the password prompt
              (the user file is searched) and the password to the line end
              after "You last called on" (password check, the record written)
  messages    100 / 10,000 / 200,000 messages, the caller's two personal
              messages first and last: the log-on mail check (from the
              welcome line, less the fixed 2 s pause after it), the MAIL
              reader's walk from the first to the last, FIND with no match,
              N (the one new message is the last), R of the highest number R
              takes (5 digits), posting one (S in the editor to the menu)
  listing     10,000 files in the download area: W with mask *.* to the
              menu (More? answered at once), and with strace the system
              calls per byte of listing output

Every figure is seconds of wall time, from the caller's last key to the
text that ends the step. Printed as a table; each row also shows the
largest ratio of time to size growth (at most linear growth: <= 1 plus
noise).

Usage: bench_growth.py BUILD_DIR [--quick] [--users N,N,N] [--messages N,N,N] [--files N]
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

import harness as h
import test_host as th



def sizes(option, default):
    if option in sys.argv:
        return tuple(int(v) for v in sys.argv[sys.argv.index(option) + 1].split(","))
    return default


QUICK = "--quick" in sys.argv
USER_SIZES = sizes("--users", (10, 1000, 10000) if QUICK else (10, 1000, 100000))
MESSAGE_SIZES = sizes("--messages", (100, 1000, 10000) if QUICK else (100, 10000, 200000))
FILES = sizes("--files", (1000,) if QUICK else (10000,))[0]
NAME, PASSWORD = "ZED BENCH", "BPW"
OLD_DATE, LAST_CALL, NEW_DATE = 1000101, 1100101, 1200101  # 2000, 2010, 2020


def user_record(name, password, last_call=LAST_CALL):
    """An older record (password in clear, converted at log-on); hot keys and
    expert menus on, so that a key is one byte and menus are short."""
    rec = bytearray(73)
    rec[0:len(name)] = name.encode()
    rec[41:41 + len(password)] = password.encode()
    rec[58] = 5   # level
    rec[60] = 1   # hot keys
    struct.pack_into("<II", rec, 61, last_call, 12 * 3600)
    rec[69] = 1   # expert
    return bytes(rec)


def users(n):
    """n records, the bench caller's last (the whole file is searched)."""
    filler = [user_record("USER NUMBER %d" % i, "PW%d" % i) for i in range(n - 1)]
    return b"".join(filler) + user_record(NAME, PASSWORD)


def message_record(number, to, date):
    rec = bytearray(142)
    struct.pack_into("<HHII", rec, 0, number & 0xFFFF, number & 0xFFFF, date, 9 * 3600)
    rec[12:12 + 8] = b"ANN ABLE"
    rec[53:53 + len(to)] = to.encode()
    subject = b"subject %d" % number
    rec[94:94 + len(subject)] = subject
    rec[137] = 1
    return bytes(rec)


def messages(n):
    """n messages to ALL; the first and the last to the bench caller, and the
    last the only one newer than the caller's last call."""
    out = bytearray()
    for p in range(1, n + 1):
        out += message_record(p, NAME if p in (1, n) else "ALL", NEW_DATE if p == n else OLD_DATE)
    return bytes(out)


class Caller:
    """A plain TCP caller: what arrives is collected; expect() waits (by
    polling) for a text after what the previous expect() found."""

    def __init__(self, port):
        sock = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn = h.Connection(sock)
        self.mark = 0

    def send(self, text):
        self.sent_at = time.monotonic()
        self.conn.send(text.encode("latin-1"))

    def expect(self, text, timeout=300):
        want = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        while True:
            data = self.conn.received()
            at = data.find(want, self.mark)
            if at >= 0:
                found = time.monotonic()
                self.mark = at + len(want)
                return found
            if time.monotonic() > deadline:
                raise AssertionError("%r never came; last: %r" % (text, data[-300:]))
            time.sleep(0.0005)

    def step(self, keys, until, timeout=300):
        """Seconds from sending keys to `until`."""
        self.send(keys)
        return self.expect(until, timeout) - self.sent_at

    def close(self):
        self.conn.close()


def board(name, user_file=None, index=None, texts=(), download=None, setup=None):
    t = setup or h.Setup(name)
    for f in os.listdir(th.SAMPLES):
        shutil.copy(os.path.join(th.SAMPLES, f), t.path(f))
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    cnf = bytearray(th.host_config(t.home))
    if download:
        path = (download + "/").encode()
        cnf[2181:2181 + 65] = path + bytes(65 - len(path))
    t.write("ORVANTEX.CNF", bytes(cnf))
    t.write("USER.HST", user_file if user_file is not None else users(10))
    if index is not None:
        t.write("MESSAGE.IDX", index)
    for number in texts:
        t.write("%d.MSG" % (number & 0xFFFF), b"message %d\r\n" % number)
    port = th.free_port()
    term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port)
    term.wait_text(th.WAITING)
    return t, term, port


def log_on(port):
    """Calls and logs on; returns the caller and the two log-on times."""
    c = Caller(port)
    c.expect(th.NAME_PROMPT, timeout=60)
    name_s = c.step(NAME.lower() + "\r", "Password:")
    c.step(PASSWORD.lower() + "\r", "You last called on")
    c.welcomed = c.expect("\n")
    password_s = c.welcomed - c.sent_at
    return c, name_s, password_s


def bench_users():
    rows = {"log-on: name to password prompt": [], "log-on: password to welcome": []}
    for n in USER_SIZES:
        t, term, port = board("bench-users", user_file=users(n))
        with t:
            c, name_s, password_s = log_on(port)
            c.expect("MAIN:")
            c.close()
        rows["log-on: name to password prompt"].append(name_s)
        rows["log-on: password to welcome"].append(password_s)
    return rows


def bench_messages():
    keys = ("log-on mail check (less 2 s)", "MAIL walk first to last", "FIND with no match",
            "N: read the last (walk)", "R: read by number", "post one (S to menu)")
    rows = {k: [] for k in keys}
    peaks = []
    for n in MESSAGE_SIZES:
        t, term, port = board("bench-messages", index=messages(n), texts=(1, n))
        with t:
            c, _, _ = log_on(port)
            # The check walks the index after the fixed 2 s pause that follows
            # the welcome line: that line's end to the question, less the pause.
            rows["log-on mail check (less 2 s)"].append(c.expect("Read them now? Y/N:") - c.welcomed - 2.0)
            c.send("y")
            c.expect("MAIL:")
            rows["MAIL walk first to last"].append(c.step("n", "Message: %d" % n))
            c.expect("MAIL:")
            c.send("q")
            c.expect("MAIN:")
            c.send("m")
            c.expect("MESSAGES [%d]:" % n)
            c.send("f")
            c.expect("From:")
            c.send("zzzz\r")
            c.expect("To:")
            c.send("\r")
            c.expect("Subject:")
            rows["FIND with no match"].append(c.step("\r", "End of messages!"))
            c.expect("MESSAGES [%d]:" % n)
            rows["N: read the last (walk)"].append(c.step("n", "Message: %d" % n))
            c.expect("READ:")
            c.send("q")
            c.expect("MESSAGES [%d]:" % n)
            c.send("r")
            c.expect("Read message No:")
            last = min(n, 99999)
            rows["R: read by number"].append(c.step("%d\r" % last, "READ:"))
            c.send("q")
            c.expect("MESSAGES [%d]:" % n)
            c.send("p")
            c.expect("Message to:")
            c.send("all\r")
            c.expect("Subject:")
            c.send("bench\r")
            c.expect("01:")
            c.send("hello\r")
            c.expect("02:")
            c.send(".\r")
            c.expect("EDITOR:")
            rows["post one (S to menu)"].append(c.step("s", "MESSAGES [%d]:" % (n + 1)))
            c.close()
            peaks.append(peak_rss_mb(term.pid))
    return rows, peaks


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def listing_run(port, trace_pid=None):
    """Lists the download area; returns seconds, bytes and (traced) calls."""
    c, _, _ = log_on(port)
    c.expect("MAIN:")
    c.send("f")
    c.expect("FILES")
    c.expect(":")
    c.send("w")
    c.expect("File mask:")
    tracer = None
    if trace_pid:
        out = os.path.join(os.path.dirname(h.program()), "bench-growth-strace.txt")
        tracer = subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(trace_pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # strace says when it is attached, or why it cannot be (then no count).
        said = b""
        while b"attached" not in said:
            chunk = tracer.stderr.read1(4096)
            if not chunk:
                print("strace could not attach: %s" % said.decode(errors="replace").strip())
                tracer.wait(10)
                tracer = None
                break
            said += chunk
    start_at = len(c.conn.received())
    answered = [0]
    done = threading.Event()

    def answer_more():
        while not done.is_set():
            n = c.conn.received().count(b"More?")
            if n > answered[0]:
                answered[0] = n
                c.conn.send(b"\r")
            time.sleep(0.0005)

    responder = threading.Thread(target=answer_more, daemon=True)
    responder.start()
    seconds = c.step("\r", "FILES", timeout=600)
    done.set()
    responder.join()
    size = len(c.conn.received()) - start_at
    calls = None
    if tracer:
        tracer.send_signal(2)
        tracer.wait(60)
        calls = 0
        with open(out) as f:
            for line in f:
                m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
                if m and m.group(2) != "total":
                    calls += int(m.group(1))
    c.close()
    return seconds, size, calls


def bench_listing():
    t = h.Setup("bench-listing")
    area = t.path("area")
    os.mkdir(area)
    for i in range(FILES):
        with open(os.path.join(area, "F%07d.ZIP" % i), "wb") as f:
            f.write(b"x" * (i % 5000))
    _, term, port = board("bench-listing", download=area, setup=t)
    with t:
        seconds, size, _ = listing_run(port)
        calls = None
        if shutil.which("strace"):
            term.wait_text(th.WAITING, timeout=60)
            _, size2, calls = listing_run(port, trace_pid=term.pid)
            size = min(size, size2)
    return seconds, size, calls


def growth(sizes, times):
    """The largest (time ratio) / (size ratio) between neighbouring sizes."""
    worst = 0.0
    for i in range(1, len(sizes)):
        if times[i - 1] > 0:
            worst = max(worst, (times[i] / times[i - 1]) / (sizes[i] / sizes[i - 1]))
    return worst


def table(title, sizes, rows):
    print("%-34s" % title + "".join("%12s" % format(s, ",") for s in sizes) + "   growth/size")
    for name, times in rows.items():
        print("%-34s" % name + "".join("%11.4fs" % v for v in times) + "   %8.2f" % growth(sizes, times))


def main():
    print("orvantex: %s" % h.program())
    table("users", USER_SIZES, bench_users())
    print()
    rows, peaks = bench_messages()
    table("messages", MESSAGE_SIZES, rows)
    print("%-34s" % "board's peak RSS" + "".join("%10.1fMB" % v for v in peaks))
    print()
    seconds, size, calls = bench_listing()
    print("listing of %d files: %.3fs, %d bytes" % (FILES, seconds, size))
    if calls is not None:
        print("  system calls (strace -c -f, a second run): %d, %.2f per byte" % (calls, calls / max(size, 1)))


if __name__ == "__main__":
    main()
