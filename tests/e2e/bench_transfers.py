#!/usr/bin/env python3
"""What lending the port costs: the same 10 MB ZMODEM transfer (lrzsz's sz to
rz) over a direct local TCP connection, with one of the programs on a pty and
a plain pump (`pty_pump`, built by `make bench`) between the pty and TCP, and
through orvantex (the virtual modem's call; PgDn with rz on the lent pty, PgUp
with sz on it), there with the sample's ZMODEM line and with the same line
throwing the programs' progress display away. All in the same run and
interleaved, so a busy moment of the machine falls on each alike. Each run is
timed from the moment the receiver creates the file until it is whole (the
file is watched every millisecond): the data phase, without the programs'
start-up. Prints min/median/max of each and the ratios of the medians against
the direct connection and against the pty with the plain pump; not a
pass/fail check.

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


def pump_program():
    """The compiled pump that `make bench` builds, or None (the Python one is
    used then; it is slower, so orvantex looks better against it)."""
    path = os.path.join(h.build_dir(), "bench", "tools", "pty_pump")
    return path if os.access(path, os.X_OK) else None


def python_pump(server, master, done):
    down, up = b"", b""
    poller = select.poll()
    while not done():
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
    os.set_blocking(master, False)
    server.setblocking(False)
    devnull = subprocess.DEVNULL
    pump = None
    if pump_program():
        pump = subprocess.Popen([pump_program(), str(server.fileno()), str(master)],
                                pass_fds=(server.fileno(), master))
    rz_io = slave if on_pty == "rz" else client.fileno()
    sz_io = client.fileno() if on_pty == "rz" else slave
    rz = subprocess.Popen(["rz", "-b"], cwd=recv_dir, stdin=rz_io, stdout=rz_io, stderr=devnull)
    sz = subprocess.Popen(["sz", "-b", "TEN.BIN"], cwd=send_dir, stdin=sz_io, stdout=sz_io, stderr=devnull)
    os.close(slave)
    client.close()
    seconds = []
    watch = threading.Thread(target=lambda: seconds.append(time_receive(target)))
    watch.start()
    # Until the file is whole: a receiver left waiting for a lost "OO" does
    # not hold the run.
    if pump is None:
        python_pump(server, master, lambda: seconds or rz.poll() is not None)
    watch.join()
    for p in (sz, rz, pump):
        if p is not None:
            if p.poll() is None:
                p.kill()
            p.wait(30)
    for s in (server, listener):
        s.close()
    os.close(master)
    return seconds[0]


def through_orvantex(t, term, peer, data, key="z"):
    target = t.path("down/TEN.BIN")
    if os.path.exists(target):
        os.remove(target)
    sz = peer.start("sz", "-b", "TEN.BIN")
    term.wait_text("B00000000000000")
    term.keys("PgDn")
    term.wait_text("Z - Zmodem (lrzsz)")
    term.keys(key)
    seconds = time_receive(target)
    sz.wait(30)
    term.wait_text(" Online ")
    with open(target, "rb") as f:
        assert f.read() == data, "the file arrived damaged"
    peer.send(b"\x1b[2J")  # a clean screen for the next start
    term.wait_gone("B00000000000000")
    return seconds


def upload_through_orvantex(t, term, peer, peer_dir, key="z"):
    target = os.path.join(peer_dir, "UP.BIN")
    if os.path.exists(target):
        os.remove(target)
    rz = peer.start("rz", "-b")
    term.wait_text("B0100000023be50")  # the board's receiver is ready
    term.keys("PgUp")
    term.wait_text("Z - Zmodem (lrzsz)")
    term.keys(key)
    term.wait_text("File/s to Upload")
    term.type_text("UP.BIN")
    term.keys("Enter")
    seconds = time_receive(target)
    term.wait_text(" Online ")
    # The board's rz ends once our sz's closing "OO" has come.
    try:
        rz.wait(10)
    except subprocess.TimeoutExpired:
        rz.kill()
        rz.wait(5)
    peer.send(b"\x1b[2J")
    term.wait_gone("B0100000023be50")
    return seconds


# The sample's ZMODEM line with the programs' progress display thrown away:
# sz updates it some ten thousand times in 10 MB, and the terminal that shows
# it costs time of its own, apart from the lending.
QUIET = ('\nname Zmodem, no progress\nhotkey Q\n'
         'upload sz -b %FILE <"$ORVANTEX_COM%PORT" >"$ORVANTEX_COM%PORT" 2>/dev/null\n'
         'download rz -b -E <"$ORVANTEX_COM%PORT" >"$ORVANTEX_COM%PORT" 2>/dev/null\n')


def rates(times):
    return sorted(SIZE / 1e6 / s for s in times)


def main():
    data = os.urandom(SIZE)
    names = ["direct", "pty rz", "pty sz", "PgDn", "PgUp", "PgDn quiet", "PgUp quiet"]
    times = {n: [] for n in names}
    with h.Setup("bench-transfers") as t:
        root = t.scratch.root
        send_dir = os.path.join(root, "send")
        os.makedirs(send_dir)
        os.makedirs(os.path.join(root, "recv"))
        term, peer, peer_dir = tt.setup(t, QUIET)
        try:
            for path in (os.path.join(send_dir, "TEN.BIN"), os.path.join(peer_dir, "TEN.BIN"), t.path("up/UP.BIN")):
                with open(path, "wb") as f:
                    f.write(data)
            for _ in range(RUNS):
                times["direct"].append(direct(root))
                times["pty rz"].append(pty_alone(root, "rz"))
                times["pty sz"].append(pty_alone(root, "sz"))
                times["PgDn"].append(through_orvantex(t, term, peer, data))
                times["PgUp"].append(upload_through_orvantex(t, term, peer, peer_dir))
                times["PgDn quiet"].append(through_orvantex(t, term, peer, data, "q"))
                times["PgUp quiet"].append(upload_through_orvantex(t, term, peer, peer_dir, "q"))
        finally:
            peer.close()
    pump = "pty_pump" if pump_program() else "Python pump"
    what = {
        "direct": "sz to rz over local TCP",
        "pty rz": "rz on a pty, " + pump,
        "pty sz": "sz on a pty, " + pump,
        "PgDn": "through orvantex, PgDn",
        "PgUp": "through orvantex, PgUp",
        "PgDn quiet": "through orvantex, PgDn, no progress shown",
        "PgUp quiet": "through orvantex, PgUp, no progress shown",
    }
    median = {n: statistics.median(rates(times[n])) for n in names}
    reference = {"PgDn": "pty rz", "PgUp": "pty sz", "PgDn quiet": "pty rz", "PgUp quiet": "pty sz"}
    print("ZMODEM, 10 MB, MB/s over %d interleaved runs:" % RUNS)
    print("%-44s %6s %6s %6s %9s %9s" % ("", "min", "median", "max", "/direct", "/pty"))
    for n in names:
        r = rates(times[n])
        against = "%8.0f%%" % (100 * median[n] / median[reference[n]]) if n in reference else ""
        print("%-44s %6.1f %6.1f %6.1f %8.0f%% %9s" % (what[n], r[0], median[n], r[-1], 100 * median[n] / median["direct"],
                                                      against))


if __name__ == "__main__":
    main()
