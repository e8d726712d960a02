#!/usr/bin/env python3
"""How host output reaches a caller: a telnet caller types a 41 KB text file
page by page. Every line arrives, in order, and the board's text travels in
runs: the kernel's count of data segments that reached the caller (TCP_INFO)
is a few per page, not one per character.
"""
import socket
import struct
import threading
import time

import harness as h
import test_host as th
import test_host_doors as td
import test_host_messages as tm

FILES_PROMPT = "FILES: ("
MORE = "More? "
# struct tcp_info: tcpi_bytes_received and tcpi_data_segs_in.
BYTES_RECEIVED_AT, DATA_SEGS_IN_AT = 128, 152


def big_file():
    lines, size = [], 0
    while size < 41000:
        line = ("Line %04d of the big file: " % len(lines) + "abcdefghijklmnopqrstuvwxyz0123456789" * 2)[:78]
        lines.append(line)
        size += len(line) + 2
    return lines


def received_so_far(sock):
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256)
    return struct.unpack_from("<Q", info, BYTES_RECEIVED_AT)[0], struct.unpack_from("<I", info, DATA_SEGS_IN_AT)[0]


def next_of(c, texts):
    """Waits for the first of texts after what was waited for; returns it."""
    end = time.monotonic() + h.TIMEOUT
    while True:
        with c.lock:
            found = [(c.data.find(t.encode(), c.seen), t) for t in texts]
            found = [(at, t) for at, t in found if at >= 0]
            if found:
                at, t = min(found)
                c.seen = at + len(t)
                return t
        assert time.monotonic() < end, "none of %r came; last: %r" % (texts, c.data[-300:])
        assert not c.closed.is_set(), "the line closed: %r" % c.data[-300:]
        time.sleep(0.02)


def test_a_long_text_travels_in_runs():
    with h.Setup("host-output") as t:
        lines = big_file()
        t.write("BIG.TXT", ("\r\n".join(lines) + "\r\n").encode())
        t.write("USER.HST", tm.clear_user("ANN ABLE", "APW"))
        term, port = th.board(t)
        c = td.TelnetCaller(port)
        c.wait(th.NAME_PROMPT)
        c.answer("Ann Able", "Password:")
        c.answer("apw", th.MAIN_PROMPT)
        c.answer("f", FILES_PROMPT)
        c.answer("t", "File name:")
        bytes0, segments0 = received_so_far(c.sock)
        start = len(c.data)
        c.send(b"BIG.TXT\r")
        pages = 0
        while next_of(c, (MORE, FILES_PROMPT)) == MORE:
            pages += 1
            c.send(b"\r")
        bytes1, segments1 = received_so_far(c.sock)
        text = c.data[start:].decode("latin-1")
        at = 0
        for line in lines:
            at = text.find(line, at)
            assert at >= 0, "%r is missing" % line
        assert pages >= 20, pages
        segments = segments1 - segments0
        # One run per page and one for each prompt's echo; per character
        # output was one segment a byte.
        assert segments <= 4 * pages + 10, "%d segments for %d bytes in %d pages" % (
            segments, bytes1 - bytes0, pages)
        c.sock.close()


if __name__ == "__main__":
    h.run(test_a_long_text_travels_in_runs)
