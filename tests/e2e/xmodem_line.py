"""A serial line for XMODEM peers: two pty pairs joined by a pump thread.

Each end of the transfer runs on the slave of one pair (ktr through
ORVANTEX_COM1, sx/rx and the Python xmodem module on their standard input and
output); the pump copies between the masters as soon as bytes arrive, and
notes when the receiver first spoke, so a figure can leave out the time the
peers take to start. A tamper function may change what crosses the line.

Peers: "ktr", "sx", "sx-1k", "rx", "py", "py-1k" (Debian's python3-xmodem,
run by the system's interpreter in a process of its own).
"""
import os
import pty
import select
import subprocess
import threading
import time
import tty

SYSTEM_PYTHON = "/usr/bin/python3"

PY_PEER = r"""
import os, select, sys, tty, logging
import xmodem
logging.disable(logging.CRITICAL)
fd = 0
tty.setraw(fd)
def getc(size, timeout=1):
    out = b""
    end = None
    while len(out) < size:
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            return out or None
        out += os.read(fd, size - len(out))
    return out
def putc(data, timeout=1):
    os.write(1, data)
    return len(data)
mode, direction, path = sys.argv[1:4]
x = xmodem.XMODEM(getc, putc, mode=mode)
if direction == "send":
    with open(path, "rb") as f:
        ok = x.send(f, retry=16)
else:
    with open(path, "wb") as f:
        ok = x.recv(f, crc_mode=int(sys.argv[4]), retry=16)
sys.exit(0 if ok else 1)
"""


class Pair:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Line:
    def __init__(self, tamper=None):
        self.a, self.b = Pair(), Pair()
        self.tamper = tamper
        self.first = {}  # "a" / "b": when that side first sent a byte
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        ends = {self.a.master: ("a", self.b.master), self.b.master: ("b", self.a.master)}
        while True:
            r, _, _ = select.select(list(ends) + [self.stop_r], [], [])
            if self.stop_r in r:
                return
            for fd in r:
                side, other = ends[fd]
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if not data:
                    continue
                self.first.setdefault(side, time.monotonic())
                if self.tamper:
                    data = self.tamper(side, data)
                while data:
                    try:
                        n = os.write(other, data)
                    except BlockingIOError:
                        select.select([], [other], [])
                        continue
                    except OSError:
                        break
                    data = data[n:]

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        self.a.close()
        self.b.close()
        os.close(self.stop_r)
        os.close(self.stop_w)


def command(peer, send, path, ktr, workdir, extra=()):
    """(argv, cwd, on_stdio) for one end."""
    if peer == "ktr":
        return [ktr, "S1" if send else "R1", path], workdir, False
    if peer in ("sx", "sx-1k"):
        return ["sx", "-q"] + (["-k"] if peer == "sx-1k" else []) + list(extra) + [path], workdir, True
    if peer == "rx":
        # rx takes a plain name in its working directory.
        return ["rx", "-q"] + list(extra) + [os.path.basename(path)], os.path.dirname(path), True
    if peer in ("py", "py-1k"):
        mode = "xmodem1k" if peer == "py-1k" else "xmodem"
        crc = "0" if "chk" in extra else "1"
        return [SYSTEM_PYTHON, "-c", PY_PEER, mode, "send" if send else "recv", path, crc], workdir, True
    raise ValueError(peer)


def start(argv, cwd, on_stdio, pair, log):
    env = dict(os.environ, ORVANTEX_COM1=pair.path, LANG="C.UTF-8")
    if on_stdio:
        return subprocess.Popen(argv, cwd=cwd, stdin=pair.slave, stdout=pair.slave, stderr=log, env=env,
                                start_new_session=True)
    return subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                            start_new_session=True)


def transfer(sender, receiver, src, dst, ktr, workdir, sender_args=(), receiver_args=(), tamper=None,
             timeout=120, log_path=None):
    """Runs one transfer; returns (sender code, receiver code, seconds from the
    receiver's first byte to the end, log text)."""
    line = Line(tamper)
    log_path = log_path or os.path.join(workdir, "peers.log")
    procs = []
    try:
        with open(log_path, "ab") as log:
            rargv = command(receiver, False, dst, ktr, workdir, receiver_args)
            sargv = command(sender, True, src, ktr, workdir, sender_args)
            procs.append(start(*rargv, line.b, log))
            procs.append(start(*sargv, line.a, log))
            deadline = time.monotonic() + timeout
            codes = []
            for p in procs:
                left = max(deadline - time.monotonic(), 0.1)
                try:
                    codes.append(p.wait(timeout=left))
                except subprocess.TimeoutExpired:
                    codes.append(None)
            end = time.monotonic()
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        line.close()
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    began = line.first.get("b", end)
    return codes[1], codes[0], end - began, text


def arrived_whole(src, dst):
    """The received file is the sent one, padded with 1Ah to whole blocks (or
    with the padding taken off)."""
    with open(src, "rb") as f:
        a = f.read()
    with open(dst, "rb") as f:
        b = f.read()
    if b == a:
        return True
    pad = b[len(a):]
    return b.startswith(a) and len(b) % 128 == 0 and set(pad) <= {0x1A} and len(pad) < 1024
