#!/usr/bin/env python3
"""ktr from a session, end to end: the real orvantex in tmux with the sample
ORVANTEX.PRO dials a TCP server of this test on 127.0.0.1 through the
built-in virtual modem; the server hands the call to lrzsz (rx to receive
the upload, sx to send the download), and PgUp/PgDn run the sample's ktr
lines on the lent port. Both files arrive whole, ktr ends with 0 on both
(the peer hangs up right after its last answer, which must still reach ktr),
and the session goes on.
"""
import os
import shutil
import socket
import subprocess
import threading

import harness as h
import xmodem_line as xl

SAMPLE_PRO = os.path.join(h.HERE, "..", "..", "samples", "ORVANTEX.PRO")


class XmodemPeer:
    """A TCP server on 127.0.0.1 that runs argv with the call as its
    standard input and output."""

    def __init__(self, argv, cwd):
        self.argv, self.cwd = argv, cwd
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.proc = None
        self.accepted = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        self.proc = subprocess.Popen(self.argv, cwd=self.cwd, stdin=conn.fileno(), stdout=conn.fileno(),
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        conn.close()
        self.accepted.set()

    def wait(self, timeout=60):
        h.poll_until(self.accepted.is_set, "the call", timeout)
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.sock.close()


def call(term, peer):
    term.keys("T")
    term.wait_text("Terminal Mode")
    term.type_echoed("ATDT127.0.0.1:%d" % peer.port)
    term.keys("Enter")
    term.wait_text(" Online ")


def ktr_that_tells(t):
    """A directory for PATH whose ktr runs the real one and appends its exit
    code to ktr.codes in the scratch directory."""
    d = os.path.join(t.scratch.root, "bin")
    os.makedirs(d, exist_ok=True)
    codes = os.path.join(t.scratch.root, "ktr.codes")
    with open(os.path.join(d, "ktr"), "w") as f:
        f.write('#!/bin/sh\n"%s" "$@"\ncode=$?\necho $code >> "%s"\nexit $code\n' % (xl_ktr(), codes))
    os.chmod(os.path.join(d, "ktr"), 0o755)
    return d, codes


def ktr_codes(codes):
    if not os.path.exists(codes):
        return []
    with open(codes) as f:
        return [int(x) for x in f.read().split()]


def transfer(t, key, name, peer_argv, peer_dir):
    """Calls the peer, runs the sample's ktr line with PgUp or PgDn; returns
    the peer's exit code and ktr's once the session is back."""
    peer = XmodemPeer(peer_argv, peer_dir)
    bin_dir, codes = ktr_that_tells(t)
    before = len(ktr_codes(codes))
    term = None
    try:
        term = t.start(PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        term.wait_text(h.MAIN_MENU)
        call(term, peer)
        term.keys(key)
        term.wait_text("Xmodem (ktr)")
        term.keys("x")
        term.wait_text("File/s to")
        term.type_echoed(name)
        term.keys("Enter")
        code = peer.wait()
        term.wait_text(" Online ", timeout=30)
        h.poll_until(lambda: len(ktr_codes(codes)) > before, "ktr's end", timeout=30)
        return code, ktr_codes(codes)[-1]
    finally:
        peer.close()
        if term:
            term.close()  # one copy at a time on a home


def xl_ktr():
    return os.path.join(h.build_dir(), "ktr")


def test_upload_and_download_through_the_virtual_modem():
    with h.Setup("ktr-session") as t:
        shutil.copy(SAMPLE_PRO, t.path("ORVANTEX.PRO"))
        data = bytes((i * 37 + (i >> 7)) & 0xFF for i in range(20000))
        t.write("UP.BIN", data)
        far = os.path.join(t.scratch.root, "far")
        os.mkdir(far)
        code, ktr_code = transfer(t, "PgUp", "UP.BIN", ["rx", "-q", "-c", "got.bin"], far)
        assert (code, ktr_code) == (0, 0)
        assert xl.arrived_whole(t.path("UP.BIN"), os.path.join(far, "got.bin"))

        src = os.path.join(far, "down.bin")
        with open(src, "wb") as f:
            f.write(data[::-1])
        code, ktr_code = transfer(t, "PgDn", "DOWN.BIN", ["sx", "-q", src], far)
        assert (code, ktr_code) == (0, 0)
        h.poll_until(lambda: os.path.exists(t.path("DOWN.BIN")), "the downloaded file")
        assert xl.arrived_whole(src, t.path("DOWN.BIN"))


if __name__ == "__main__":
    h.run(test_upload_and_download_through_the_virtual_modem)
