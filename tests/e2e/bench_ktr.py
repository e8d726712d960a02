#!/usr/bin/env python3
"""XMODEM over ptys, 1 MB (8192 blocks of 128 bytes) and 20 MB (163,840
blocks): ktr to ktr, ktr to rx, sx to ktr and sx to rx, each round all four in
turn, with min/median/max over the rounds and each median's ratio to that of
sx to rx.

XMODEM waits for an answer after every block, so the time per block is the
figure. Every pairing runs on the same line: two pty pairs joined by the
pump (xmodem_line.Line), rx answering through its pipe. What the line itself
costs per block is measured too, with an echo in place of both programs.

ktr's receiver waits ten seconds before it asks for the first block: the
time of a transfer runs from the receiver's first request to its last answer,
as the line between them saw it, so no start wait is in it. rx empties its input
right after each answer, and a block that comes back before it did so is lost
until rx asks for it again some six seconds later: the resends each receiver
asked for are counted, so such a figure can be told from a slow program.
Rounds go on while another fits in the time this benchmark may take (at
least one, at most ROUNDS).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import xmodem_line as xl  # noqa: E402

PAIRS = (("ktr", "ktr"), ("ktr", "rx"), ("sx", "ktr"), ("sx", "rx"))
# (bytes, rounds at most): 20 MB takes some 15 s a transfer.
SIZES = ((1 << 20, int(os.environ.get("KTR_BENCH_ROUNDS", "3"))),
         (20 << 20, int(os.environ.get("KTR_BENCH_BIG_ROUNDS", "1"))))
BUDGET = 240.0  # seconds for the rounds; the bench runner stops a benchmark at 300
LAST_END = 290.0  # no transfer runs on past this
NAK, ACK = 0x15, 0x06

# The line alone: one end sends a block and waits for the answer, the other
# takes the block and answers one byte; each in a process of its own.
PING = r"""
import os, sys, time
fd, n = int(sys.argv[1]), int(sys.argv[2])
block = bytes(133)
began = time.monotonic()
for _ in range(n):
    os.write(fd, block)
    os.read(fd, 1)
print(time.monotonic() - began)
"""
ECHO = r"""
import os, sys
fd, n = int(sys.argv[1]), int(sys.argv[2])
for _ in range(n):
    got = 0
    while got < 133:
        got += len(os.read(fd, 133 - got))
    os.write(fd, b"\x06")
"""


def line_alone(blocks=2000):
    """Seconds per block over the line with a Python loop on each end in
    place of the programs."""
    line = xl.Line()
    try:
        echo = subprocess.Popen([xl.SYSTEM_PYTHON, "-c", ECHO, str(line.b.slave), str(blocks)],
                                pass_fds=[line.b.slave])
        out = subprocess.run([xl.SYSTEM_PYTHON, "-c", PING, str(line.a.slave), str(blocks)],
                             pass_fds=[line.a.slave], capture_output=True, text=True, timeout=60, check=True)
        echo.wait(10)
        return float(out.stdout) / blocks
    finally:
        line.close()


def resends(answers):
    """NAKs the receiver sent for blocks once the transfer was under way (not
    the one with which ktr's receiver has a first EOT confirmed)."""
    first_ack = answers.find(bytes([ACK]))
    if first_ack < 0:
        return 0
    answers = bytes(answers[first_ack:])
    if answers.endswith(bytes([NAK, ACK])):
        answers = answers[:-2]
    return answers.count(NAK)


def run_size(ktr, root, size, rounds, began, budget, lines):
    """Rounds of the four pairings with `size` bytes; returns the failures."""
    blocks = size // 128
    times = {p: [] for p in PAIRS}
    naks = {p: [] for p in PAIRS}
    failed = []
    src = os.path.join(root, "SEND.BIN")
    with open(src, "wb") as f:
        f.write(os.urandom(size))
    done = 0
    for n in range(rounds):
        round_began = time.monotonic()
        lines.append(line_alone())
        for sender, receiver in PAIRS:
            d = os.path.join(root, "%d-%s-%s" % (n, sender, receiver))
            os.mkdir(d)
            dst = os.path.join(d, "got.bin")
            answers = bytearray()
            answer_times = []
            left = max(LAST_END - (time.monotonic() - began), 20.0)
            s, r, _, log = xl.transfer(sender, receiver, src, dst, ktr, d, timeout=left, pumped=True,
                                       answers=answers, answer_times=answer_times)
            ok = s == 0 and r == 0 and os.path.exists(dst) and xl.arrived_whole(src, dst) and \
                None not in answer_times
            secs = answer_times[1] - answer_times[0] if ok else 0.0
            if ok:
                times[(sender, receiver)].append(secs)
                naks[(sender, receiver)].append(resends(answers))
            else:
                failed.append("%d MB %s -> %s: codes %s, %s" % (size >> 20, sender, receiver, s, r))
            print("%2d MB round %d  %-4s -> %-4s %7.2f s  %6.4f ms/block  %d resend(s)  %s" %
                  (size >> 20, n + 1, sender, receiver, secs, secs * 1000 / blocks, resends(answers),
                   "ok" if ok else "FAILED"), flush=True)
            shutil.rmtree(d, ignore_errors=True)
        done += 1
        spent = time.monotonic() - began
        if spent + (time.monotonic() - round_began) > budget:
            break
    print("%d MB, ms per block from the first request to the last answer over %d round(s): "
          "min / median / max, ratio of medians to sx -> rx, resends asked for in each round" % (size >> 20, done))
    base = statistics.median(times[("sx", "rx")]) if times[("sx", "rx")] else 0
    for pair, v in times.items():
        if not v:
            continue
        med = statistics.median(v)
        print("  %-4s -> %-4s %6.4f / %6.4f / %6.4f   %5.2f x   %s" %
              (pair[0], pair[1], min(v) * 1000 / blocks, med * 1000 / blocks, max(v) * 1000 / blocks,
               base / med if med > 0 else 0, " ".join(str(k) for k in naks[pair])))
    return failed


def main():
    ktr = os.path.join(harness.build_dir(), "ktr")
    root = tempfile.mkdtemp(prefix="orvx-bench-ktr-")
    began = time.monotonic()
    failed = []
    lines = []
    try:
        for i, (size, rounds) in enumerate(SIZES):
            # The small size its share of the time, the large one the rest.
            budget = BUDGET * 0.4 if i == 0 else BUDGET
            failed += run_size(ktr, root, size, rounds, began, budget, lines)
        print("the line alone, ms per block: %6.4f / %6.4f / %6.4f" %
              (min(lines) * 1000, statistics.median(lines) * 1000, max(lines) * 1000))
        for f in failed:
            print("FAILED " + f)
        return 1 if failed else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
