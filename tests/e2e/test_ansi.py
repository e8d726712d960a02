#!/usr/bin/env python3
"""ANSI-BBS end to end: the real orvantex in tmux dials a TCP server of this
test on 127.0.0.1 through the built-in virtual modem; the server sends real
ANSI screens as a board does (bare LF as CR LF, SAUCE record included).

Checks: the screen shows the picture where the emulation rules put it, the
1Ah end mark and the SAUCE record after it show as glyphs, ESC[2J sends the
old screen into the flash-back buffer, Alt+F replays it, and Esc returns to
the session with its screen intact; after the session the main menu's
Flash-back shows its last screen.
"""
import harness as h


def test_pictures_and_flash_back():
    with h.Setup("ansi") as t:
        term = t.start()
        remote = t.remote()
        term.to_main_menu()  # no protocol file in a fresh home
        conn = term.dial(remote)
        if "ANSI BBS" not in term.status_line():
            term.keys("M-t")  # the session's emulation toggle
            term.wait_status("ANSI BBS")

        # Tetris: every row placed by CUP; row 22 ends "made by: jojo" at 65.
        conn.send(b"\x1b[2J" + h.board_file("x84-tetris.ans"))
        term.wait_text("made by: jojo")

        def tetris():
            r = term.rows()
            assert r[21][64:77] == "made by: jojo", repr(r[21])
            assert r[11][4:9] == "level", repr(r[11])
        h.passes_within(tetris, timeout=2)

        # ESC[2J puts it into flash-back; then a screen ending in a SAUCE
        # record: 23 line ends, then 1Ah and the 128-byte record fill row 24
        # and wrap, scrolling the picture up one row.
        conn.send(b"\x1b[0m\x1b[2J" + h.board_file("moebius-numpad_mappings.ans"))
        term.wait_text("SAUCE00")

        def moebius():
            r = term.rows()
            assert r[4][30:50] == "Numpad Key Mappings:", repr(r[4])
            assert r[22].startswith("\u2192SAUCE00Numpad Mappings"), repr(r[22])
            assert "ANSI BBS" in r[24], "the status line survived: %r" % r[24]
        h.passes_within(moebius, timeout=2)

        # Alt+F: the replay shows the newest 24 lines of the buffer: the
        # tetris screen (one row up: the moebius scroll pushed its blank
        # first row after it) and its help line.
        term.keys("M-f")
        term.wait_text("Replay")
        r = term.rows()
        assert "F Find  B Back  N Next" in r[24], repr(r[24])
        assert r[20][64:77] == "made by: jojo", repr(r[20])

        # F finds a text backwards, any case: "jojo" on this page, shown
        # black on cyan; a text that is not there is told.
        term.keys("f")
        term.wait_text("Search For")
        term.type_text("JOJO")
        term.keys("Enter")

        def highlighted():
            row = term.cells()[20]
            assert [c[2] for c in row[73:77]] == [6] * 4, repr(row[73:77])
            assert row[72][2] != 6 and row[77][2] != 6, repr(row[72:78])
        h.passes_within(highlighted, timeout=3)
        term.keys("f")
        term.wait_text("Search For")
        term.type_text("zzz")
        term.keys("Enter")
        term.wait_text("Text not found!")
        term.wait_gone("Text not found!")
        term.keys("Escape")
        term.wait_gone("Replay")
        r = term.rows()
        assert r[4][30:50] == "Numpad Key Mappings:", repr(r[4])
        assert "ANSI BBS" in r[24], repr(r[24])

        # The session's end puts its last screen into the buffer; the main
        # menu's Flash-back shows it.
        term.hang_up()
        term.keys("F")
        term.wait_text("Replay")
        r = term.rows()
        assert r[4][30:50] == "Numpad Key Mappings:", repr(r[4])
        assert r[22].startswith("\u2192SAUCE00"), repr(r[22])
        term.keys("Escape")
        term.wait_text(h.MAIN_MENU)


if __name__ == "__main__":
    h.run(test_pictures_and_flash_back)
