#!/usr/bin/env python3
"""What lending the port costs: the same 10 MB ZMODEM transfer (lrzsz's sz to
rz) over a direct local TCP connection and through orvantex (the virtual
modem's call; PgDn with rz on the lent pty, PgUp with sz on it), with a plain
pump between a pty and TCP as the reference for what the pty alone costs, all
in the same run and interleaved, so a busy moment of the machine falls on
each alike. Each run is timed from the
moment the receiver creates the file until it is whole (the file is watched
every millisecond): the data phase, without the programs' start-up. Prints
min/median/max of each and the ratio of the medians; not a pass/fail check.

Usage: bench_transfers.py [BUILD] [RUNS]
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import test_transfers as tt  # noqa: E402

SIZE = 10 << 20
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7


def time_receive(path, timeout=120):
    """Seconds from the file's appearance until it has SIZE bytes."""
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        assert time.monotonic() < end, "the receiver never created " + path
        time.sleep(0.001)
    t0 = time.monotonic()
    while os.path.getsize(path) < SIZE:
        assert time.monotonic() < end, "the transfer stalled"
        time.sleep(0.001)
    return time.monotonic() - t0


def direct(workdir):
    """sz and rz on the two ends of one local TCP connection."""
    send_dir, recv_dir = os.path.join(workdir, "send"), os.path.join(workdir, "recv")
    target = os.path.join(recv_dir, "TEN.BIN")
    if os.path.exists(target):
        os.remove(target)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    devnull = subprocess.DEVNULL
    rz = subprocess.Popen(["rz", "-b"], cwd=recv_dir, stdin=server.fileno(), stdout=server.fileno(), stderr=devnull)
    sz = subprocess.Popen(["sz", "-b", "TEN.BIN"], cwd=send_dir, stdin=client.fileno(), stdout=client.fileno(),
                          stderr=devnull)
    seconds = time_receive(target)
    for p in (sz, rz):
        p.wait(30)
    for s in (client, server, listener):
        s.close()
    return seconds


def pty_alone(workdir, on_pty="rz"):
    """One program on a raw pty, the other on a local TCP connection, and a
    plain pump between the two (64 KB each way at most, as orvantex holds):
    what a pty costs without orvantex. on_pty: "rz" (as PgDn) or "sz" (PgUp)."""
    send_dir, recv_dir = os.path.join(workdir, "send"), os.path.join(workdir, "recv")
    target = os.path.join(recv_dir, "TEN.BIN")
    if os.path.exists(target):
        os.remove(target)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    master, slave = os.openpty()
    tty.setraw(slave)
    devnull = subprocess.DEVNULL
    rz_io = slave if on_pty == "rz" else client.fileno()
    sz_io = client.fileno() if on_pty == "rz" else slave
    rz = subprocess.Popen(["rz", "-b"], cwd=recv_dir, stdin=rz_io, stdout=rz_io, stderr=devnull)
    sz = subprocess.Popen(["sz", "-b", "TEN.BIN"], cwd=send_dir, stdin=sz_io, stdout=sz_io, stderr=devnull)
    os.close(slave)
    client.close()
    os.set_blocking(master, False)
    server.setblocking(False)
    seconds = []
    watch = threading.Thread(target=lambda: seconds.append(time_receive(target)))
    watch.start()
    down, up = b"", b""
    poller = select.poll()
    # Until the file is whole: a receiver left waiting for a lost "OO" does
    # not hold the pump.
    while not seconds and rz.poll() is None:
        poller.register(server, (select.POLLIN if len(down) < 65536 else 0) | (select.POLLOUT if up else 0))
        poller.register(master, select.POLLIN | (select.POLLOUT if down else 0))
        poller.poll(100)
        try:
            if len(down) < 65536:
                down += server.recv(65536 - len(down))
        except BlockingIOError:
            pass
        try:
            if down:
                down = down[os.write(master, down):]
            up += os.read(master, 65536)
        except OSError:  # nothing to read, or the program has gone
            pass
        try:
            if up:
                up = up[server.send(up):]
        except BlockingIOError:
            pass
    watch.join()
    for p in (sz, rz):
        if p.poll() is None:
            p.kill()
        p.wait(30)
    for s in (server, listener):
        s.close()
    os.close(master)
    return seconds[0]


def through_orvantex(t, term, peer, data):
    target = t.path("down/TEN.BIN")
    if os.path.exists(target):
        os.remove(target)
    sz = peer.start("sz", "-b", "TEN.BIN")
    term.wait_text("B00000000000000")
    term.keys("PgDn")
    term.wait_text("Z - Zmodem (lrzsz)")
    term.keys("z")
    seconds = time_receive(target)
    sz.wait(30)
    term.wait_text(" Online ")
    with open(target, "rb") as f:
        assert f.read() == data, "the file arrived damaged"
    peer.send(b"\x1b[2J")  # a clean screen for the next start
    term.wait_gone("B00000000000000")
    return seconds


def upload_through_orvantex(t, term, peer, peer_dir):
    target = os.path.join(peer_dir, "UP.BIN")
    if os.path.exists(target):
        os.remove(target)
    rz = peer.start("rz", "-b")
    term.wait_text("B0100000023be50")  # the board's receiver is ready
    term.keys("PgUp")
    term.wait_text("Z - Zmodem (lrzsz)")
    term.keys("z")
    term.wait_text("File/s to Upload")
    term.type_text("UP.BIN")
    term.keys("Enter")
    seconds = time_receive(target)
    term.wait_text(" Online ")
    # The board's rz may wait for a closing "OO" that never comes: sz flushes
    # its terminal's output right after writing it, and on a pty that drops
    # what the kernel has not yet passed to the other side.
    rz.kill()
    rz.wait(5)
    peer.send(b"\x1b[2J")
    term.wait_gone("B0100000023be50")
    return seconds


def summary(what, times):
    mb = SIZE / 1e6
    rates = sorted(mb / s for s in times)
    print("%-44s MB/s min %.1f  median %.1f  max %.1f  (%d runs)" %
          (what, rates[0], statistics.median(rates), rates[-1], len(rates)))
    return statistics.median(rates)


def main():
    data = os.urandom(SIZE)
    direct_s, pty_s, pty_up_s, lent_s, up_s = [], [], [], [], []
    with h.Setup("bench-transfers") as t:
        send_dir = os.path.join(t.scratch.root, "send")
        os.makedirs(send_dir)
        os.makedirs(os.path.join(t.scratch.root, "recv"))
        term, peer, peer_dir = tt.setup(t)
        try:
            for path in (os.path.join(send_dir, "TEN.BIN"), os.path.join(peer_dir, "TEN.BIN"), t.path("up/UP.BIN")):
                with open(path, "wb") as f:
                    f.write(data)
            for _ in range(RUNS):
                direct_s.append(direct(t.scratch.root))
                pty_s.append(pty_alone(t.scratch.root, "rz"))
                pty_up_s.append(pty_alone(t.scratch.root, "sz"))
                lent_s.append(through_orvantex(t, term, peer, data))
                up_s.append(upload_through_orvantex(t, term, peer, peer_dir))
        finally:
            peer.close()
    d = summary("ZMODEM 10 MB, sz to rz over local TCP:", direct_s)
    p = summary("ZMODEM 10 MB, rz on a pty, plain pump:", pty_s)
    pu = summary("ZMODEM 10 MB, sz on a pty, plain pump:", pty_up_s)
    o = summary("ZMODEM 10 MB, through orvantex, PgDn:", lent_s)
    u = summary("ZMODEM 10 MB, through orvantex, PgUp:", up_s)
    print("medians against direct: rz on a pty %.0f%%, sz on a pty %.0f%%, PgDn %.0f%%, PgUp %.0f%%" %
          (100 * p / d, 100 * pu / d, 100 * o / d, 100 * u / d))
    print("medians against the same pty alone: PgDn %.0f%%, PgUp %.0f%%" % (100 * o / p, 100 * u / pu))


if __name__ == "__main__":
    main()
