#!/usr/bin/env python3
"""What crosses the line in a session, end to end: the real orvantex in tmux
dials a TCP server of this test on 127.0.0.1 through the built-in virtual
modem.

Checks: with the factory entry's XON/XOFF, no flow-control byte reaches the
board and 11h/13h in its screens are glyphs that stop nothing; a screen full
of BELs does not hold up the text behind it; typed characters beyond ASCII
reach the remote as their CP437 bytes; with no connect string set, what the
remote sends at connection is shown; a 64 KB paste reaches the remote whole
and in order while the remote's echo keeps showing.
"""
import threading
import time

import harness as h


def started(t):
    t.write("ORVANTEX.PRO", h.PROTOCOLS)  # no protocol warning in the way
    term = t.start()
    term.wait_text(h.MAIN_MENU)
    return term, t.remote()


def test_flow_control_stays_off_the_network():
    with h.Setup("xon") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        # A 3 KB screen with 11h and 13h as glyphs (CP437 arrows and "!!"),
        # then a 64 KB flood: both cross the driver's stop and release marks.
        screen = (b"\x11 arrow \x13 marks " * 160)[:3000] + b"\r\nend of screen\r\n"
        conn.send(screen)
        term.wait_text("end of screen")
        assert "\u25c4 arrow \u203c marks" in term.screen(), term.screen()
        conn.send(b"flood line of text to fill the ring well past the marks\r\n" * 1100 + b"flood done\r\n")
        term.wait_text("flood done", timeout=20)
        # The 13h did not stop the keyboard, and nothing but the keys went out.
        term.type_text("lines")
        term.keys("Enter")
        conn.wait_received(b"lines\r")
        assert conn.received() == b"lines\r", repr(conn.received()[:80])


def test_a_long_paste_arrives_whole():
    with h.Setup("paste") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        done = threading.Event()

        def echo():  # the board echoes each line, as a line editor does
            seen = 0
            while not done.is_set():
                got = conn.received()
                if len(got) > seen:
                    try:
                        conn.send(got[seen:].replace(b"\r", b"\r\n"))
                    except OSError:
                        return
                    seen = len(got)
                time.sleep(0.01)

        echoer = threading.Thread(target=echo, daemon=True)
        echoer.start()
        lines = ["%04d the quick brown fox jumps over the lazy dog, pasted" % i for i in range(1200)]
        text = "\n".join(lines) + "\n"
        path = t.path("../paste.txt")
        with open(path, "w") as f:
            f.write(text)
        try:
            term.tmux("load-buffer", path)
            term.tmux("paste-buffer", "-t", term.target)
            want = text.replace("\n", "\r").encode()
            assert len(want) >= 64 * 1024
            h.poll_until(lambda: len(conn.received()) >= len(want), "the whole paste at the remote", timeout=30,
                         detail=lambda: "; %d of %d bytes" % (len(conn.received()), len(want)))
            got = conn.received()
            first = next((i for i in range(len(want)) if got[i] != want[i]), None)
            assert got == want, "the paste differs from byte %r on" % first
            term.wait_text(lines[-1])  # the echo of the last line is on the screen
        finally:
            done.set()
            echoer.join(2)


def test_bells_do_not_hold_the_text():
    with h.Setup("bells") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        t0 = time.monotonic()
        conn.send(b"\x07" * 200 + b"after the bells\r\n")
        term.wait_text("after the bells", timeout=5)
        took = time.monotonic() - t0
        # Each tone used to hold the display for 200 ms: 40 s for these.
        assert took < 2.0, "the text behind 200 BELs took %.1f s" % took


def test_typed_characters_beyond_ascii_go_as_cp437():
    with h.Setup("cp437") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        expected = b"\x82\x9c\xff|"
        for status in (" ANSI BBS", " TELETYPE"):
            term.wait_status(status)
            conn.forget_received()
            term.type_text("\u00e9\u00a3\u00a0\u20ac|")  # the euro sign has no CP437 form
            conn.wait_received(expected, "the CP437 bytes in %s" % status.strip())
            assert conn.received() == expected, repr(conn.received())
            term.keys("M-t")  # ANSI-BBS to TELETYPE


def test_text_sent_at_connect_is_shown():
    """With no connect string the carrier alone means connected, and what
    the remote sends at once is the session's: a videotex service's first
    frame and an ANSI board's greeting are shown."""
    with open(h.fixture("viewdata", "telstar-91a-testpage.vd"), "rb") as f:
        frame = f.read()
    cases = (
        (h.VIEWDATA, frame, lambda r: r[0][0:14] == " T E L S T A R"),
        (h.ANSI_BBS, b"\x1b[2J\x1b[1;1HWelcome to the board\r\n", lambda r: "Welcome to the board" in r[0]),
    )
    for terminal, greeting, shown in cases:
        with h.Setup("connect") as t:
            # Every modem string empty: no connect string is configured.
            t.write("ORVANTEX.CNF", h.config_record(baud=9600, handshake=0, terminal=terminal, dest_bs=True))
            t.write("ORVANTEX.PRO", h.PROTOCOLS)
            term = t.start()
            remote = t.remote()
            term.to_main_menu()
            conn = term.dial(remote, online=None)
            conn.send(greeting)  # at once, as the service answers
            term.wait_rows(shown, "the remote's first screen")



if __name__ == "__main__":
    h.run(test_flow_control_stays_off_the_network, test_text_sent_at_connect_is_shown, test_a_long_paste_arrives_whole,
          test_bells_do_not_hold_the_text, test_typed_characters_beyond_ascii_go_as_cp437)
