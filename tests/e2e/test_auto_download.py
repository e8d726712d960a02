#!/usr/bin/env python3
"""ZMODEM downloads that start by themselves, end to end: orvantex in tmux
with the sample ORVANTEX.PRO (its ZMODEM line is marked ".autostart") dials
a TCP peer on 127.0.0.1; the peer runs lrzsz's sz on its side. The board's
start runs rz at once into the Download Path, its header never shows, the
file arrives whole and the session goes on, twice over. Stars and partial
headers in the board's text show as sent, one split over two reads too; a
captured ZMODEM start that the board displays starts one receiver, which
Ctrl+C stops, and the second header behind it starts none.
"""
import os
import shutil

import harness as h
from test_transfers import setup

HEADER = b"**\x18B00000000000000\r\n"


def rz_that_counts(t):
    """A directory for PATH whose rz appends a line to rz.starts in the
    scratch directory, then runs the real one."""
    d = os.path.join(t.scratch.root, "bin")
    os.makedirs(d, exist_ok=True)
    starts = os.path.join(t.scratch.root, "rz.starts")
    with open(os.path.join(d, "rz"), "w") as f:
        f.write('#!/bin/sh\necho start >> "%s"\nexec "%s" "$@"\n' % (starts, shutil.which("rz")))
    os.chmod(os.path.join(d, "rz"), 0o755)
    return d, starts


def rz_starts(starts):
    if not os.path.exists(starts):
        return 0
    with open(starts) as f:
        return len(f.read().split())


def start_session(t):
    bin_dir, starts = rz_that_counts(t)
    term, peer, peer_dir = setup(t, autostart=True, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
    return term, peer, peer_dir, starts


def session_goes_on(term, peer, word):
    peer.send(b"\r\n%s from the board\r\n" % word.encode())
    term.wait_text("%s from the board" % word)
    peer.received = b""
    term.type_text(word)
    peer.wait_received(word.encode())


def test_a_board_download_starts_by_itself():
    with h.Setup("auto-download") as t:
        term, peer, peer_dir, starts = start_session(t)
        try:
            # The file holds ZMODEM starts of its own: the protocol carries
            # them, none starts anything.
            data = os.urandom(300000) + HEADER * 4 + os.urandom(300000)
            for name, size in (("BOARD.BIN", len(data)), ("SMALL.TXT", 5000)):
                with open(os.path.join(peer_dir, name), "wb") as f:
                    f.write(data[:size])
            for n, name in enumerate(("BOARD.BIN", "SMALL.TXT"), 1):
                sz = peer.start("sz", "-b", name)
                assert sz.wait(30) == 0, "sz failed"
                target = t.path("down/" + name)
                size = os.path.getsize(os.path.join(peer_dir, name))
                h.poll_until(lambda: os.path.exists(target) and os.path.getsize(target) == size, "the download")
                with open(target, "rb") as f:
                    assert f.read() == data[:size], "the downloaded file differs"
                term.wait_text(" Online ")
                assert "B0000000" not in term.screen(), term.screen()
                assert rz_starts(starts) == n
                session_goes_on(term, peer, "ok%d" % n)
            assert os.readlink("/proc/%d/cwd" % term.pid) == t.home
        finally:
            peer.close()


def test_false_starts_show_as_text():
    with h.Setup("auto-download-text") as t:
        term, peer, peer_dir, starts = start_session(t)
        try:
            peer.send(b"Stars ** and **\x18A1 then *\x18B00 end\r\n")
            term.wait_rows(lambda r: any("Stars ** and **" in x and "A1 then *" in x and "B00 end" in x for x in r),
                           "the false starts as sent")
            # A possible start at the end of a read shows once nothing more
            # comes, and its end in the next read shows after it.
            peer.send(b"Almost **\x18B0")
            term.wait_rows(lambda r: any("Almost **" in x and x.rstrip().endswith("B0") for x in r),
                           "the held bytes")
            peer.send(b"1 not quite\r\n")
            term.wait_rows(lambda r: any("Almost **" in x and "B01 not quite" in x for x in r), "the rest")
            assert rz_starts(starts) == 0
            session_goes_on(term, peer, "text")

            # A captured session the board displays: its first start runs a
            # receiver with no sender behind it (Ctrl+C stops it), the
            # second one, in the same read, starts nothing.
            peer.send(b"Captured: rz\r" + HEADER + b"rz\r" + HEADER)
            h.poll_until(lambda: rz_starts(starts) == 1, "the receiver")
            term.wait_gone(" Online ")
            term.keys("C-c")
            term.wait_text(" Online ")
            session_goes_on(term, peer, "after")
            assert rz_starts(starts) == 1
        finally:
            peer.close()


if __name__ == "__main__":
    if not shutil.which("sz") or not shutil.which("rz"):
        print("FAIL lrzsz is missing")
        raise SystemExit(1)
    h.run(test_a_board_download_starts_by_itself, test_false_starts_show_as_text)
