#!/usr/bin/env python3
"""What lending the port costs: the same 10 MB ZMODEM transfer (lrzsz's sz to
rz) once over a direct local TCP connection and once through orvantex (the
virtual modem's call, PgDn, rz on the lent pty), in the same run. Prints both
rates and their ratio; not a pass/fail check. Each is timed from the start of
the transfer until the received file is whole, three runs each, best kept.
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import test_transfers as tt  # noqa: E402

SIZE = 10 << 20
RUNS = 3


def whole(path):
    return os.path.exists(path) and os.path.getsize(path) == SIZE


def direct(workdir, data):
    """sz and rz on the two ends of one local TCP connection."""
    send_dir, recv_dir = os.path.join(workdir, "send"), os.path.join(workdir, "recv")
    os.makedirs(send_dir, exist_ok=True)
    os.makedirs(recv_dir, exist_ok=True)
    with open(os.path.join(send_dir, "TEN.BIN"), "wb") as f:
        f.write(data)
    target = os.path.join(recv_dir, "TEN.BIN")
    if os.path.exists(target):
        os.remove(target)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    devnull = subprocess.DEVNULL
    t0 = time.monotonic()
    rz = subprocess.Popen(["rz", "-b"], cwd=recv_dir, stdin=server.fileno(), stdout=server.fileno(), stderr=devnull)
    sz = subprocess.Popen(["sz", "-b", "TEN.BIN"], cwd=send_dir, stdin=client.fileno(), stdout=client.fileno(),
                          stderr=devnull)
    h.poll_until(lambda: whole(target), "the direct transfer", timeout=120)
    seconds = time.monotonic() - t0
    for p in (sz, rz):
        p.wait(30)
    for s in (client, server, listener):
        s.close()
    return seconds


def through_orvantex(data):
    times = []
    with h.Setup("bench-transfers") as t:
        term, peer, peer_dir = tt.setup(t)
        try:
            with open(os.path.join(peer_dir, "TEN.BIN"), "wb") as f:
                f.write(data)
            target = t.path("down/TEN.BIN")
            for _ in range(RUNS):
                if os.path.exists(target):
                    os.remove(target)
                sz = peer.start("sz", "-b", "TEN.BIN")
                term.wait_text("B00000000000000")
                term.keys("PgDn")
                term.wait_text("Z - Zmodem (lrzsz)")
                t0 = time.monotonic()
                term.keys("z")
                h.poll_until(lambda: whole(target), "the transfer through orvantex", timeout=120)
                times.append(time.monotonic() - t0)
                sz.wait(30)
                term.wait_text(" Online ")
                with open(target, "rb") as f:
                    assert f.read() == data, "the file arrived damaged"
                peer.send(b"\x1b[2J")  # a clean screen for the next start
                term.wait_gone("B00000000000000")
        finally:
            peer.close()
    return min(times)


def main():
    data = os.urandom(SIZE)
    scratch = h.Scratch("bench-direct")
    try:
        direct_s = min(direct(scratch.root, data) for _ in range(RUNS))
    finally:
        scratch.remove()
    lent_s = through_orvantex(data)
    mb = SIZE / 1e6
    print("ZMODEM 10 MB, sz to rz over local TCP:     %.2f s, %.1f MB/s" % (direct_s, mb / direct_s))
    print("ZMODEM 10 MB, through orvantex (lent pty): %.2f s, %.1f MB/s" % (lent_s, mb / lent_s))
    print("through orvantex / direct: %.0f%%" % (100 * direct_s / lent_s))


if __name__ == "__main__":
    main()
