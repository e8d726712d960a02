#!/usr/bin/env python3
"""Frame images end to end: a board on 127.0.0.1 sends a real ANSI screen
through the virtual modem; Alt+I saves it as a frame; after hanging up, the
main menu's View shows the frame again, identical cell for cell (characters
and colours) to what the session showed. A second save makes the file one
frame longer, and PgDn in the viewer shows that second frame.
"""
import os

import harness as h

FRAME = 3840


def test_saved_screen_shows_again_in_the_viewer():
    with h.Setup("images") as t:
        term = t.start()
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote)
        if "ANSI BBS" not in term.status_line():
            term.keys("M-t")
            term.wait_status("ANSI BBS")

        conn.send(b"\x1b[2J" + h.board_file("x84-tetris.ans"))
        term.wait_text("made by: jojo")
        # The picture is complete once it stops changing.
        shown = h.passes_within(lambda: _settled(term))
        image = t.path("ORVANTEX.I80")
        term.keys("M-i")
        h.poll_until(lambda: os.path.exists(image) and os.path.getsize(image) == FRAME, "the first frame saved")

        conn.send(b"\x1b[0m\x1b[2J\x1b[5;10H\x1b[1;33;44mSecond frame\x1b[0m")
        term.wait_text("Second frame")
        second = h.passes_within(lambda: _settled(term))
        term.keys("M-i")
        h.poll_until(lambda: os.path.getsize(image) == 2 * FRAME, "the second frame appended")
        term.hang_up()

        term.keys("V")
        term.wait_text("Select Image File")
        term.keys("Right", "Enter")  # "../" first, then ORVANTEX.I80
        term.wait_text("(R)edirect, (I)mage, (P)NG, (L)oad or ESC")
        viewed = h.passes_within(lambda: _settled(term))
        _assert_same(viewed, shown)
        term.keys("PgDn")
        term.wait_text("Second frame")
        viewed = h.passes_within(lambda: _settled(term))
        _assert_same(viewed, second)
        term.keys("Escape")
        term.wait_text(h.MAIN_MENU)


def _settled(term):
    a = term.cells()
    b = term.cells()
    assert a == b, "the screen is still changing"
    return a


def _assert_same(got, want):
    """Rows 1-24 alike cell for cell. tmux leaves out blanks at the end of a
    row that the terminal erased rather than wrote, so a cell present in one
    capture only must be a blank; every cell present in both must match in
    character and colours."""
    for r in range(24):
        g, w = got[r], want[r]
        for c in range(max(len(g), len(w))):
            if c < len(g) and c < len(w):
                assert g[c] == w[c], "row %d column %d: %r, expected %r" % (r + 1, c + 1, g[c], w[c])
            else:
                extra = g[c] if c < len(g) else w[c]
                assert extra[0] == " ", "row %d column %d: %r in one screen only" % (r + 1, c + 1, extra)


if __name__ == "__main__":
    h.run(test_saved_screen_shows_again_in_the_viewer)
