#!/usr/bin/env python3
"""XMODEM over a pty, 1 MB (8192 blocks of 128 bytes): ktr to ktr, ktr to rx,
sx to rx and sx to ktr, in one run, with each figure's ratio to sx to rx.

XMODEM waits for an answer after every block, so the time per block is the
figure. ktr's receiver waits ten seconds before it asks for the first block;
that pause is shown apart from the time of the transfer itself.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import xmodem_line as xl  # noqa: E402

SIZE = 1 << 20
BLOCKS = SIZE // 128
START_PAUSE = 10.0  # ktr's receiver, before its first "C"


def main():
    ktr = os.path.join(harness.build_dir(), "ktr")
    root = tempfile.mkdtemp(prefix="orvx-bench-ktr-")
    try:
        src = os.path.join(root, "SEND.BIN")
        with open(src, "wb") as f:
            f.write(os.urandom(SIZE))
        rows = []
        for sender, receiver in (("ktr", "ktr"), ("ktr", "rx"), ("sx", "ktr"), ("sx", "rx")):
            d = os.path.join(root, "%s-%s" % (sender, receiver))
            os.mkdir(d)
            dst = os.path.join(d, "got.bin")
            s, r, secs, log = xl.transfer(sender, receiver, src, dst, ktr, d, timeout=600)
            ok = s == 0 and r == 0 and os.path.exists(dst) and xl.arrived_whole(src, dst)
            if receiver == "ktr":
                secs -= START_PAUSE
            rows.append((sender, receiver, secs, ok))
            print("%-4s -> %-4s %7.2f s  %6.3f ms/block  %s" % (sender, receiver, secs, secs * 1000 / BLOCKS,
                                                                 "ok" if ok else "FAILED (%s, %s)" % (s, r)),
                  flush=True)
        base = rows[-1][2]
        print("ratio to sx -> rx (time of sx -> rx / time):")
        for sender, receiver, secs, ok in rows:
            print("  %-4s -> %-4s %6.1f x" % (sender, receiver, base / secs if secs > 0 else 0))
        return 0 if all(r[3] for r in rows) else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
