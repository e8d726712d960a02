#!/usr/bin/env python3
"""A UTF-8 board end to end: Terminal Mode set to UTF-8 in the character set
file beside the directory; the real orvantex dials a TCP server of this test
through the virtual modem.

Checks: box drawing, shades, accented letters and an arrow sent as UTF-8
show as their CP437 cells (the screen shows them as those characters), a
character CP437 lacks shows one placeholder and a wide one two, a malformed
sequence loses nothing after it, a sequence split across two sends decodes
whole; a typed letter of CP437 goes to the board as UTF-8. The same bytes
with the setting off show as CP437 would (one glyph per byte). An entry set
to UTF-8 in the directory's editor is dialled as one, and the setting is
written beside the directory (ORVANTEX.CHS) with the .DIR file's records
left as they are.
"""
import os

import harness as h
from test_dialling import ENTRY_SIZE, config, entry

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


def test_entry_set_in_the_editor():
    with h.Setup("utf8_entry") as t:
        remote = t.remote()
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        t.write("ORVANTEX.CNF", config())
        t.write("PHONE.BOOK", "5552 127.0.0.1:%d\n" % remote.port)
        t.write("ORVANTEX.DIR", entry("Utf Board", "5552"))
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Utf Board")
        term.keys("E")
        term.wait_text("Edit Entry")
        # Name, Number, ... Terminal: twelve fields down is Char Set.
        term.keys(*["Down"] * 12)
        term.wait_text("CP437  UTF-8")
        term.keys("U")
        # On to the Protocol field's chooser: Esc leaves it, the next Esc
        # the editor.
        term.wait_text("X - Xmodem")
        term.keys("Escape")
        s = term.wait_text("Strip Bit 7: Yes  No")
        assert "Char Set   : UTF-8" in s and "CP437" not in s, s
        term.keys("Escape")
        term.wait_text("Changes Ok?")
        term.keys("Enter")
        term.wait_gone("Changes Ok?")
        term.keys("D")
        conn = remote.next_connection()
        conn.send(b"\x1b[2J\x1b[H" + "\u2554\u2550\u2557 M\u00fcller|".encode("utf-8"))
        h.passes_within(lambda: term.rows()[0].startswith("\u2554\u2550\u2557 M\u00fcller|"), timeout=5)
        term.hang_up_to("Dialling Directory")
        # Written after the call: the line beside the directory, the record
        # still 137 bytes.
        h.poll_until(lambda: os.path.exists(t.path("ORVANTEX.CHS")), "ORVANTEX.CHS")
        with open(t.path("ORVANTEX.CHS"), "rb") as f:
            assert b"1 UTF-8 Utf Board\r\n" in f.read()
        assert os.path.getsize(t.path("ORVANTEX.DIR")) == ENTRY_SIZE


if __name__ == "__main__":
    h.run(test_utf8_board, test_cp437_board_unchanged, test_entry_set_in_the_editor)
