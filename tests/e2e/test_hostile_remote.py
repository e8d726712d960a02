#!/usr/bin/env python3
"""A remote that means harm, end to end: the real orvantex in tmux dials TCP
servers of this test on 127.0.0.1 through the built-in virtual modem.

Checks: a telnet stream that switches on compression nobody agreed to does
not end the program; CP437 art with FFh FEh stays raw (nothing sent back)
while a board that negotiates at once gets telnet; a remote that makes the
modem answer but never reads is held back, and the program's memory stays
small; a VIEWDATA remote cannot reveal concealed text; a scrolling region
ends with its call; a print command that reads nothing does not stop the
session; a crash gives the terminal back and still ends with its signal.
"""
import os
import signal
import socket
import threading
import time

import harness as h


def started(t, **cnf):
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    if cnf:
        t.write("ORVANTEX.CNF", h.config_record(handshake=0, **cnf))
    term = t.start()
    term.wait_text(h.MAIN_MENU)
    return term


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_unagreed_compression_does_not_crash():
    with h.Setup("hostile") as t:
        term = started(t)
        remote = t.remote()
        conn = term.dial(remote)
        # IAC SB COMPRESS2 IAC SE, then deflated IAC SB NEW-ENVIRON SEND IAC SE.
        conn.send(bytes.fromhex("fffa56fff078dafbff4b9df1ff87080012d80469"))
        conn.send(b"\r\nstill here\r\n")
        term.wait_text("still here")
        assert h.process_alive(term.pid)


def test_raw_art_stays_raw_and_telnet_boards_negotiate():
    with h.Setup("hostile") as t:
        term = started(t)
        remote = t.remote()
        conn = term.dial(remote)
        # A non-breaking space before a block, and more 0xFF pairs later.
        conn.send(b"ART \xff\xfe\xfe \xff\xfd\x00 \xff\xfb\x01 END-OF-ART\r\n")
        term.wait_text("END-OF-ART")
        s = term.screen()
        assert "ART \u00a0\u25a0\u25a0 \u00a0\u00b2" in s, s
        term.type_text("k")
        conn.wait_received(b"k")
        assert b"\xff" not in conn.received(), conn.received()
        term.hang_up()

        # A board that negotiates before anything else is telnet.
        conn = term.dial(remote)
        conn.send(b"\xff\xfd\x18hello telnet\r\n")
        conn.wait_received(b"\xff\xfb\x18", "WILL TTYPE in answer")
        term.wait_text("hello telnet")


def test_remote_that_never_reads_is_held_back():
    with h.Setup("hostile") as t:
        term = started(t)
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        try:
            term.keys("T")
            term.wait_text("Terminal Mode")
            term.type_echoed("ATDT127.0.0.1:%d" % port)
            term.keys("Enter")
            server.settimeout(h.TIMEOUT)
            peer, _ = server.accept()
            term.wait_text(" Online ")
            before = rss_kb(term.pid)
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            peer.sendall(b"\xff\xfd\x01")
            pairs = b"\xff\xfd\x1f\xff\xfe\x1f" * 10000
            peer.setblocking(False)
            enough = 200 * 1024 * 1024
            pushed, last = 0, time.monotonic()
            # Push until the program stops taking for a second.
            while pushed < enough and time.monotonic() - last < 1.0:
                try:
                    pushed += peer.send(pairs)
                    last = time.monotonic()
                except BlockingIOError:
                    time.sleep(0.01)
            grew = rss_kb(term.pid) - before
            print("remote pushed %.1f MB before it was held back; memory grew %d KB"
                  % (pushed / 1e6, grew))
            assert pushed < enough, "the program kept reading a remote that never reads"
            assert grew < 32 * 1024, "memory grew by %d KB" % grew
            # The program still answers its user.
            term.keys("M-h")
            term.wait_text("Hang-up?")
            term.keys("Y")
            term.wait_text(h.MAIN_MENU)
            peer.close()
        finally:
            server.close()


def test_viewdata_remote_cannot_reveal():
    with h.Setup("hostile") as t:
        term = started(t, baud=9600, terminal=h.VIEWDATA)
        remote = t.remote()
        conn = term.dial(remote, online=None)
        term.wait_text("Snap Frame Image")
        # Concealed text, then the code the session uses for the user's Ctrl+R.
        conn.send(b"\x0c\x1bXSECRET\r\n\xfd\xfe\xfbVISIBLE\r\n")
        term.wait_text("VISIBLE")
        term.stays(lambda s: "SECRET" not in s, "the remote revealed concealed text", 0.3)
        term.keys("C-r")
        term.wait_text("SECRET")


def test_scrolling_region_ends_with_the_call():
    with h.Setup("hostile") as t:
        term = started(t)
        remote = t.remote()
        conn = term.dial(remote)
        conn.send(b"\x1b[10;20rregion set\r\n")
        term.wait_text("region set")
        term.hang_up()

        conn = term.dial(remote)
        conn.send(b"".join(b"line %02d\r\n" % i for i in range(30)))
        rows = term.wait_rows(lambda r: r[22].startswith("line 29"), "the last line on row 23")
        assert rows[0].startswith("line 07"), "\n".join(rows)


def test_printer_that_reads_nothing():
    with h.Setup("hostile") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        term = t.start(ORVANTEX_PRINTER="sleep 600")
        term.wait_text(h.MAIN_MENU)
        remote = t.remote()
        conn = term.dial(remote)
        term.keys("M-p")
        line = b"printer flood " * 5 + b"\r\n"
        conn.send(line * (2 * 1024 * 1024 // len(line)) + b"AFTER THE FLOOD\r\n")
        term.wait_text("Printer not responding")
        term.keys("Enter")
        term.wait_text("AFTER THE FLOOD")
        term.keys("M-h")
        term.wait_text("Hang-up?")
        term.keys("Y")
        term.wait_text(h.MAIN_MENU)


def test_crash_restores_the_terminal():
    for sig in (signal.SIGSEGV, signal.SIGABRT):
        with h.Setup("hostile") as t:
            term = started(t)
            os.kill(term.pid, sig)
            assert term.wait_exit() == 128 + sig, "not ended by signal %d" % sig
            term.assert_terminal_restored()


if __name__ == "__main__":
    h.run(test_unagreed_compression_does_not_crash, test_raw_art_stays_raw_and_telnet_boards_negotiate,
          test_remote_that_never_reads_is_held_back, test_viewdata_remote_cannot_reveal,
          test_scrolling_region_ends_with_the_call, test_printer_that_reads_nothing,
          test_crash_restores_the_terminal)
