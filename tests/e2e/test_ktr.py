#!/usr/bin/env python3
"""ktr end to end: the real program over a pty line against peers it was not
written with (lrzsz sx/rx and Debian's python3-xmodem), both directions,
CRC and checksum, 128- and 1024-byte blocks, rx injecting errors; and its
behaviour at the edges: usage, ports that are not there, a missing file, an
existing file, carrier loss and Esc.

ktr's receiver waits ten seconds before it asks for the first block, so the
receive cases run side by side, each on a line of its own.
"""
import os
import pty
import select
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import xmodem_line as xl  # noqa: E402


def ktr():
    return os.path.join(harness.build_dir(), "ktr")


# Sizes that end inside a block, on a block and just after one, with every
# byte value (XON, XOFF, NUL and FFh among them).
def payload(size, seed):
    return bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(size))


def run_transfers(cases, workdir):
    """Runs (name, sender, receiver, size, sender_args, receiver_args) cases
    side by side; fails naming every case that did not arrive whole."""
    results = {}

    def one(case):
        name, sender, receiver, size, sargs, rargs = case
        d = os.path.join(workdir, name)
        os.mkdir(d)
        src, dst = os.path.join(d, "SEND.BIN"), os.path.join(d, "got.bin")
        with open(src, "wb") as f:
            f.write(payload(size, len(name)))
        s, r, secs, log = xl.transfer(sender, receiver, src, dst, ktr(), d, sargs, rargs, timeout=60)
        whole = os.path.exists(dst) and xl.arrived_whole(src, dst)
        results[name] = (s, r, whole, log)

    threads = [threading.Thread(target=one, args=(c,)) for c in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    bad = ["%s: sender %s receiver %s whole %s\n%s" % (n, s, r, w, log[-800:])
           for n, (s, r, w, log) in sorted(results.items()) if not (s == 0 and r == 0 and w)]
    assert not bad, "\n".join(bad)


def test_ktr_sends():
    with harness.Setup("ktr-send") as t:
        run_transfers([
            ("rx-crc", "ktr", "rx", 5000, (), ("-c",)),
            ("rx-checksum", "ktr", "rx", 4096, (), ()),
            ("rx-errors-crc", "ktr", "rx", 9000, (), ("-c", "--errors", "2000")),
            ("rx-errors-checksum", "ktr", "rx", 9000, (), ("--errors", "3000")),
            ("py-crc", "ktr", "py", 3000, (), ()),
            ("py-checksum", "ktr", "py", 3000, (), ("chk",)),
            ("ktr", "ktr", "ktr", 20000, (), ()),
        ], t.home)


def test_ktr_receives():
    with harness.Setup("ktr-recv") as t:
        run_transfers([
            ("sx", "sx", "ktr", 5000, (), ()),
            ("sx-1k", "sx-1k", "ktr", 70000, (), ()),
            ("py", "py", "ktr", 3000, (), ()),
            ("py-1k", "py-1k", "ktr", 9000, (), ()),
        ], t.home)


def run_ktr(args, env_extra, cwd, timeout=20):
    env = dict(os.environ, LANG="C.UTF-8")
    env.pop("ORVANTEX_COM1", None)
    env.update(env_extra)
    p = subprocess.run([ktr()] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def test_ktr_command_line_and_ports():
    with harness.Setup("ktr-args") as t:
        for args in ([], ["R5", "X"], ["X1", "X"], ["R1"], ["R1", "a", "b"]):
            code, out = run_ktr(args, {}, t.home)
            assert code == 1, (args, code, out)
            assert "Usage: Download - KTR Rn filename.ext" in out and "(where n = port number)" in out, out
        code, out = run_ktr(["--version"], {}, t.home)
        assert code == 0 and out.startswith("ktr "), out
        code, out = run_ktr(["--help"], {}, t.home)
        assert code == 0 and "ORVANTEX_COMn" in out, out
        # A port without a device, the built-in modem, a file, a missing path:
        # one line each and exit code 10, never a wait.
        cases = [({}, "ORVANTEX_COM2"), ({"ORVANTEX_COM1": "modem"}, "ORVANTEX_COM1"),
                 ({"ORVANTEX_COM1": "/dev/null"}, "not a serial device"),
                 ({"ORVANTEX_COM1": os.path.join(t.home, "nope")}, "No such file")]
        for env, text in cases:
            port = "S2" if not env else "S1"
            code, out = run_ktr([port, "x"], env, t.home)
            assert code == 10 and text in out, (env, code, out)
        with open(os.path.join(t.home, "dir.txt"), "w"):
            pass
        line = xl.Line()
        try:
            code, out = run_ktr(["S1", "missing.bin"], {"ORVANTEX_COM1": line.a.path}, t.home)
            assert code == 7 and "Could not open file!" in out and "TRANSFER ABORTED" in out, out
            # The name's case may differ from the file's; directories keep theirs.
            code, out = run_ktr(["R1", t.home], {"ORVANTEX_COM1": line.a.path}, t.home)
            assert code == 12 and "Could not open file!" in out, out
        finally:
            line.close()


def start_ktr(args, path, cwd, stdin=subprocess.DEVNULL, **env_extra):
    env = dict(os.environ, LANG="C.UTF-8", ORVANTEX_COM1=path, **env_extra)
    return subprocess.Popen([ktr()] + list(args), cwd=cwd, env=env, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def read_line_until(fd, want, timeout=15):
    got = b""
    end = time.monotonic() + timeout
    while want not in got and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                got += os.read(fd, 4096)
            except OSError:
                break
    return got


def test_ktr_existing_file_and_failed_receive():
    """An existing file goes only on a Yes (default No; nobody at a keyboard
    is a No), or when orvantex names it as already agreed; a receive that
    fails leaves it as it was and nothing else behind; a complete one
    replaces it."""
    with harness.Setup("ktr-exist") as t:
        target = os.path.join(t.home, "keep.txt")
        with open(target, "wb") as f:
            f.write(b"old contents")
        master, slave = open_line()
        try:
            # No keyboard, then a keyboard that answers Enter and n, then y.
            p = start_ktr(["R1", target], os.ttyname(slave), t.home)
            out, _ = p.communicate(timeout=20)
            assert p.returncode == 12 and "File not replaced!" in out.decode(), out
            for answer, code in ((b"\r", 12), (b"n", 12), (b"y", None)):
                kb_master, kb_slave = pty.openpty()
                p = start_ktr(["R1", target], os.ttyname(slave), t.home, stdin=kb_slave)
                os.close(kb_slave)
                seen = read_line_until(p.stdout.fileno(), b"(y/N)? ")
                assert b"keep.txt exists - Replace it (y/N)? " in seen, seen
                os.write(kb_master, answer)
                if code is not None:
                    p.wait(timeout=20)
                    os.close(kb_master)
                    assert p.returncode == code, p.returncode
                    continue
                assert b"C" in read_line_until(master, b"C", 20), "no C from ktr after Yes"
                os.write(master, b"\x18" * 8)
                p.wait(timeout=30)
                os.close(kb_master)
                assert p.returncode == 13, p.returncode
            with open(target, "rb") as f:
                assert f.read() == b"old contents"

            # Agreed already: a sender that gives one good block, then cancels.
            p = start_ktr(["R1", target], os.ttyname(slave), t.home, ORVANTEX_REPLACE="other\n" + target)
            assert b"C" in read_line_until(master, b"C", 20), "no C from ktr"
            data = payload(128, 1)
            crc = crc16(data)
            os.write(master, bytes([1, 1, 254]) + data + bytes([crc >> 8, crc & 0xFF]))
            assert b"\x06" in read_line_until(master, b"\x06"), "no ACK"
            os.write(master, b"\x18" * 8)  # the sender cancels
            out, _ = p.communicate(timeout=30)
            out = out.decode("utf-8", "replace")
        finally:
            os.close(master)
            os.close(slave)
        assert p.returncode == 13, (p.returncode, out)
        assert "Replacing existing file!" in out, out
        with open(target, "rb") as f:
            assert f.read() == b"old contents"
        assert sorted(os.listdir(t.home)) == ["keep.txt"], os.listdir(t.home)

        # A whole one replaces it.
        d = os.path.join(t.home, "ok")
        os.mkdir(d)
        src = os.path.join(d, "new.bin")
        with open(src, "wb") as f:
            f.write(payload(300, 2))
        os.environ["ORVANTEX_REPLACE"] = target
        try:
            s, r, _, log = xl.transfer("sx", "ktr", src, target, ktr(), d)
        finally:
            del os.environ["ORVANTEX_REPLACE"]
        assert (s, r) == (0, 0), log
        assert xl.arrived_whole(src, target)
        assert sorted(os.listdir(t.home)) == ["keep.txt", "ok"], os.listdir(t.home)


def open_line():
    """A pty pair in raw mode: ktr on the slave, the test on the master."""
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    return master, slave


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def keyboard_raw(fd):
    """Whether the terminal on fd was taken out of line mode (by ktr)."""
    import termios
    return not (termios.tcgetattr(fd)[3] & termios.ICANON)


def test_ktr_carrier_loss_and_esc():
    with harness.Setup("ktr-abort") as t:
        # The far end hangs up in the middle of a send: NO CARRIER, code 6.
        src = os.path.join(t.home, "SEND.BIN")
        with open(src, "wb") as f:
            f.write(payload(1000, 3))
        master, slave = open_line()
        p = start_ktr(["S1", src], os.ttyname(slave), t.home)
        got = b""
        for _ in range(100):  # a receiver asks until the sender is there
            os.write(master, b"C")
            got += read_line_until(master, b"\x01", 0.2)
            if b"\x01" in got:
                break
        assert b"\x01" in got, "no block"
        os.close(master)  # the far end hangs up
        out, _ = p.communicate(timeout=20)
        os.close(slave)
        out = out.decode("utf-8", "replace")
        assert p.returncode == 6 and "NO CARRIER" in out and "TRANSFER ABORTED" in out, (p.returncode, out)

        # Esc on the terminal while the receiver waits: code 6, the cancel
        # sequence on the line, no file.
        master, slave = open_line()
        k_master, k_slave = pty.openpty()
        try:
            target = os.path.join(t.home, "esc.bin")
            p = start_ktr(["R1", target], os.ttyname(slave), t.home, stdin=k_slave)
            # Esc once ktr has the keyboard (its banner is out by then).
            harness.poll_until(lambda: keyboard_raw(k_slave), "ktr reading keys")
            os.write(k_master, b"\x1b")
            got = read_line_until(master, b"\x18" * 8 + b"\x08" * 8)
            out, _ = p.communicate(timeout=20)
            out = out.decode("utf-8", "replace")
        finally:
            for fd in (k_master, k_slave, master, slave):
                os.close(fd)
        assert p.returncode == 6, (p.returncode, out)
        assert b"\x18" * 8 + b"\x08" * 8 in got, got
        assert not os.path.exists(target)
        assert [n for n in os.listdir(t.home) if n.startswith(".")] == []


if __name__ == "__main__":
    harness.run(test_ktr_sends, test_ktr_receives, test_ktr_command_line_and_ports,
                test_ktr_existing_file_and_failed_receive, test_ktr_carrier_loss_and_esc)
