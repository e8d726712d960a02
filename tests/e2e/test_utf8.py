#!/usr/bin/env python3
"""A UTF-8 board end to end: Terminal Mode set to UTF-8 in the character set
file beside the directory; the real orvantex dials a TCP server of this test
through the virtual modem.

Checks: box drawing, shades, accented letters and an arrow sent as UTF-8
show as their CP437 cells (the screen shows them as those characters), a
character CP437 lacks shows one placeholder and a wide one two, a malformed
sequence loses nothing after it, a sequence split across two sends decodes
whole; a typed letter of CP437 goes to the board as UTF-8. The same bytes
with the setting off show as CP437 would (one glyph per byte).
"""
import harness as h

PLACEHOLDER = "\u25a0"  # the small black square, CP437 FEh


def dial_utf8(t):
    term = t.start()
    remote = t.remote()
    term.to_main_menu()
    return term, term.dial(remote)


def test_utf8_board():
    with h.Setup("utf8") as t:
        t.write("ORVANTEX.CHS", "0 UTF-8\r\n")
        term, conn = dial_utf8(t)
        text = "\u2554\u2550\u2557 \u2591\u2593 M\u00fcller \u00e9t\u00e9 \u2191 \u20ac \u4e2d|"
        conn.send(b"\x1b[2J\x1b[H" + text.encode("utf-8") + b"\xe2\x94" + b"ok\r\n")
        # Split in the middle of a three-byte sequence.
        conn.send("x\u2550".encode("utf-8")[:2])
        conn.send("x\u2550".encode("utf-8")[2:] + b"y\r\n")
        want = ("\u2554\u2550\u2557 \u2591\u2593 M\u00fcller \u00e9t\u00e9 \u2191 " + PLACEHOLDER + " " +
                PLACEHOLDER * 2 + "|" + PLACEHOLDER + "ok")

        def shown():
            r = term.rows()
            assert r[0].rstrip() == want, repr(r[0])
            assert r[1].rstrip() == "x\u2550y", repr(r[1])
        h.passes_within(shown, timeout=3)

        # A typed u-umlaut (CP437 81h) goes out as UTF-8.
        conn.forget_received()
        term.type_text("\u00fc")
        conn.wait_received("\u00fc".encode("utf-8"))
        term.hang_up()


def test_cp437_board_unchanged():
    with h.Setup("utf8_off") as t:
        term, conn = dial_utf8(t)
        conn.send(b"\x1b[2J\x1b[H" + "\u2554M\u00fc".encode("utf-8") + b"|\r\n")
        # E2 95 94 and C3 BC: one CP437 glyph per byte.
        h.passes_within(lambda: term.rows()[0].startswith("\u0393\u2552\u00f6M\u251c\u255d|"), timeout=3)
        conn.forget_received()
        term.type_text("\u00fc")
        conn.wait_received(b"\x81")
        term.hang_up()


if __name__ == "__main__":
    h.run(test_utf8_board, test_cp437_board_unchanged)
