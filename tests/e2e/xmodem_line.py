"""A serial line for XMODEM peers, over ptys.

ktr opens its line by path (ORVANTEX_COM1), so it sits on a pty's slave; a
peer that uses its standard input and output (sx, rx, the Python xmodem
module) sits on the master of the same pair, as it would on the far end of a
cable. Two ktrs need two pairs, joined by a pump thread that copies between
the masters as soon as bytes arrive.

rx empties its terminal (TCIOFLUSH on its standard input) the moment it has
answered the last EOT and ends; on a pty that discards the answer unless the
other end has read it already, which a busy machine does not always manage.
So rx reads from a pty of its own and writes into a pipe, and the pump takes
both on to the other end's pty: nothing flushes a pipe.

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
    """Two pairs; the b end may answer through a pipe (b_out) instead.
    With record_b, what the b end sent is kept in from_b."""

    def __init__(self, b_pipe=False, record_b=False):
        self.a, self.b = Pair(), Pair()
        self.b_out_r, self.b_out = os.pipe() if b_pipe else (None, None)
        self.from_b = bytearray() if record_b else None
        # When the b end (the receiver) first and last sent anything.
        self.first_b_at = self.last_b_at = None
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        ends = {self.a.master: self.b.master, self.b.master: self.a.master}
        if self.b_out_r is not None:
            ends[self.b_out_r] = self.a.master
        while True:
            r, _, _ = select.select(list(ends) + [self.stop_r], [], [])
            if self.stop_r in r:
                return
            for fd in r:
                other = ends[fd]
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if not data:
                    continue
                if other == self.a.master:
                    self.last_b_at = time.monotonic()
                    if self.first_b_at is None:
                        self.first_b_at = self.last_b_at
                    if self.from_b is not None:
                        self.from_b += data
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
        for fd in (self.b_out_r, self.b_out):
            if fd is not None:
                os.close(fd)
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


def start(argv, cwd, on_stdio, pair, log, master=False, out=None):
    env = dict(os.environ, ORVANTEX_COM1=pair.path, LANG="C.UTF-8")
    if on_stdio:
        fd = pair.master if master else pair.slave
        return subprocess.Popen(argv, cwd=cwd, stdin=fd, stdout=out if out is not None else fd, stderr=log, env=env,
                                start_new_session=True)
    return subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                            start_new_session=True)


def transfer(sender, receiver, src, dst, ktr, workdir, sender_args=(), receiver_args=(), timeout=120,
             log_path=None, pumped=None, answers=None, answer_times=None):
    """Runs one transfer; returns (sender code, receiver code, seconds from
    the start of both to the end of the last, log text). A code is None when
    that end was still running at the time-out.

    pumped: True puts every pairing on two pairs joined by the pump (the same
    line for all); by default only those that need it are. answers: a
    bytearray that gets what the receiver sent (pumped lines only).
    answer_times: a list that gets the times (time.monotonic) of the
    receiver's first and last bytes (pumped lines only)."""
    log_path = log_path or os.path.join(workdir, "peers.log")
    if pumped is None:
        pumped = (sender == "ktr" and receiver == "ktr") or receiver == "rx"
    line = Line(b_pipe=receiver == "rx", record_b=answers is not None) if pumped else None
    pair = line.a if pumped else Pair()
    procs = []
    try:
        with open(log_path, "ab") as log:
            rargv = command(receiver, False, dst, ktr, workdir, receiver_args)
            sargv = command(sender, True, src, ktr, workdir, sender_args)
            began = time.monotonic()
            if pumped:
                procs.append(start(*rargv, line.b, log, out=line.b_out))
                procs.append(start(*sargv, line.a, log))
            else:
                # The peer on standard input and output takes the master.
                procs.append(start(*rargv, pair, log, master=receiver != "ktr"))
                procs.append(start(*sargv, pair, log, master=sender != "ktr"))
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
        if line:
            line.close()
            if answers is not None:
                answers += line.from_b
            if answer_times is not None:
                answer_times += [line.first_b_at, line.last_b_at]
        else:
            pair.close()
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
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
