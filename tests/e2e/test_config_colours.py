#!/usr/bin/env python3
"""The configuration file at start-up, end to end: the real orvantex in tmux.

Checks: started with an ORVANTEX.CNF whose colours and frame differ from the
defaults, the program draws its main screen, the MAIN MENU window and its
frame and title in those colours and with that frame; started with a file one
byte short, it says "Wrong configuration file format!" in the error box and
then runs on the defaults (block frame, light cyan on blue).
"""
import harness as h

# CP437 frame characters as the terminal shows them.
LINE_TOP_LEFT, LINE_TOP = "\u2552", "\u2550"
BLOCK = "\u2592"

# PC colour numbers to ANSI colour numbers (blue and red, cyan and brown swap).
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]

# Yellow on blue main screen, white on red windows, light green on magenta
# frames.
MAIN, WINDOW, FRAME = (14, 1), (15, 4), (10, 5)


def ansi_of(pc):
    return PC_TO_ANSI[pc & 7] + (8 if pc >= 8 else 0)


def cell(rows, col, row):
    return rows[row - 1][col - 1]


def check_menu(rows, main, window, frame, top_left, top):
    # The screen is cleared in the main colours (rows the terminal erased
    # come back from tmux without attributes, so look beside the window).
    _, _, bg = cell(rows, 10, 5)
    assert bg == ansi_of(main[1]), ("main background", bg)
    # The MAIN MENU window: columns 19..61, rows 6..20, its frame one outside.
    ch, fg, bg = cell(rows, 18, 5)
    assert ch == top_left, ("frame corner", ch)
    assert (fg, bg) == (ansi_of(frame[0]), ansi_of(frame[1])), ("frame colours", fg, bg)
    ch, _, _ = cell(rows, 20, 5)
    assert ch == top, ("frame top", ch)
    line = "".join(c for c, _, _ in rows[4])
    title = line.find("MAIN MENU")
    assert title >= 0, line
    _, fg, bg = rows[4][title]
    assert (fg, bg) == (ansi_of(frame[0]), ansi_of(frame[1])), ("title colours", fg, bg)
    # An item that is not highlighted is in the window colours (past its hot
    # letter, which stands out).
    for r in range(6, 21):
        line = "".join(c for c, _, _ in rows[r - 1])
        at = line.find("Editor")
        if at >= 0:
            _, fg, bg = rows[r - 1][at + 1]
            assert (fg, bg) == (ansi_of(window[0]), ansi_of(window[1])), ("item colours", fg, bg)
            break
    else:
        raise AssertionError("no Editor item")


def test_colours_and_frame_from_the_file():
    with h.Setup("cnf") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)  # no protocol warning: not what is tested
        t.write("ORVANTEX.CNF", h.config_record(colours=MAIN + WINDOW + FRAME, frame=h.LINE_FRAME + b"\0",
                                                alarm=True))
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        # The menu is drawn in steps: check until it is all there.
        h.passes_within(lambda: check_menu(term.cells(), MAIN, WINDOW, FRAME, LINE_TOP_LEFT, LINE_TOP))


def test_short_file_falls_back_to_defaults():
    with h.Setup("cnf") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        t.write("ORVANTEX.CNF", h.config_record(colours=MAIN + WINDOW + FRAME, frame=h.LINE_FRAME,
                                                alarm=True)[:h.CONFIG_SIZE - 1])
        term = t.start()
        term.wait_text("Wrong configuration file format!")
        term.keys("Enter")
        term.wait_for(lambda s: h.MAIN_MENU in s and "Wrong configuration" not in s, "the main menu")

        def defaults():
            rows = term.cells()
            check_menu(rows, (11, 0), (11, 1), (0, 3), BLOCK, BLOCK)
            return rows
        rows = h.passes_within(defaults)
        if "WARNING" in "".join(c for c, _, _ in rows[4]) + "".join(c for c, _, _ in rows[5]):
            raise AssertionError("unexpected warning window")


if __name__ == "__main__":
    h.run(test_colours_and_frame_from_the_file, test_short_file_falls_back_to_defaults)
