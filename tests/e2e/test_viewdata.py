#!/usr/bin/env python3
"""VIEWDATA end to end: the real orvantex in tmux, started with an
ORVANTEX.CNF whose default entry is VIEWDATA, dials a TCP server of this test
on 127.0.0.1 through the built-in virtual modem; the server sends a real
videotex frame, its first attribute split from its ESC by a pause.

Checks: the frame's text in the left 40 columns where the rules put it, with
the on-line options panel beside it; Ctrl+R reveals the concealed text; Alt+T
opens the "Terminal" menu, its TELETYPE choice leaves VIEWDATA, and Alt+T
comes back and sends "*00" to the remote.
"""
import statistics
import time

import harness as h


def test_frame_reveal_and_terminal_menu():
    with h.Setup("vd") as t:
        # Default colours, COM1, and a default entry for VIEWDATA at 9600 8N1.
        t.write("ORVANTEX.CNF", h.config_record(baud=9600, handshake=0, terminal=h.VIEWDATA, dest_bs=True))
        term = t.start()
        remote = t.remote()
        term.to_main_menu()  # no protocol file in a fresh home
        conn = term.dial(remote, online=None)
        term.wait_text("VIEWDATA")
        term.wait_text("Snap Frame Image")

        with open(h.fixture("viewdata", "telstar-91a-testpage.vd"), "rb") as f:
            frame = f.read()
        # 0Ch 0Ch 14h ESC, a pause long enough for idle ticks, then the rest:
        # the pause is what is tested, so it is a fixed one.
        conn.send(frame[:4])
        time.sleep(0.4)
        conn.send(frame[4:])
        term.wait_rows(lambda r: r[17][0:12] == "White Yellow", "the colour names in row 18")

        def frame_drawn():
            r = term.rows()
            # Row 1: a letter after each colour code, the page number at 26.
            assert r[0][0:14] == " T E L S T A R", repr(r[0])
            assert r[0][25:28] == "91a", repr(r[0])
            # Row 24: concealed text blank, flashing text shown.
            assert r[23][2:9] == " " * 7, repr(r[23])
            assert r[23][10:15] == "Flash", repr(r[23])
            # The panel stays beside the frame.
            assert "Snap Frame Image" in "".join(row[40:] for row in r), "\n".join(r)
        h.passes_within(frame_drawn, timeout=2)

        term.keys("C-r")
        term.wait_rows(lambda r: r[23][2:9] == "Conceal", "the revealed text")

        term.keys("M-t")
        term.wait_text("TELETYPE")
        term.keys("T")
        term.wait_status(" TELETYPE")
        conn.forget_received()
        term.keys("M-t")
        conn.wait_received(b"*00", "*00 sent to the remote")
        term.wait_status(" VIEWDATA")

        term.hang_up()


def shown_after(term, sent_at, pred):
    """Seconds from sent_at until pred(rows) holds on the screen."""
    term.wait_rows(pred, "the text to show", timeout=5)
    return time.monotonic() - sent_at


def test_prompt_and_echo_on_the_current_row_show_at_once():
    """A prompt left on the current row, and the remote's echo of each key
    typed after it, show as soon as they arrive: a quiet line does not hold
    them back for the session's idle wait."""
    with h.Setup("vdlat") as t:
        t.write("ORVANTEX.CNF", h.config_record(baud=9600, handshake=0, terminal=h.VIEWDATA, dest_bs=True))
        term = t.start()
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote, online=None)
        term.wait_text("Snap Frame Image")

        prompts, echoes = [], []
        for i in range(5):
            choice = "Choice %d: " % i
            conn.forget_received()
            t0 = time.monotonic()
            conn.send(b"\x0c Main index\r\n\r\n" + choice.encode())
            prompts.append(shown_after(term, t0, lambda r: r[2][:len(choice)] == choice))
            # The typed key goes to the remote, which echoes it onto the row.
            key = str(i)
            term.type_text(key)
            conn.wait_received(key.encode())
            t0 = time.monotonic()
            conn.send(key.encode())
            echoes.append(shown_after(term, t0, lambda r: r[2][:len(choice) + 1] == choice + key))
        # Bounds well under the idle wait, with room for a loaded machine.
        for name, times in (("prompt", prompts), ("echo", echoes)):
            assert statistics.median(times) < 0.25 and max(times) < 0.6, (name, times)
        term.hang_up()


if __name__ == "__main__":
    h.run(test_frame_reveal_and_terminal_menu, test_prompt_and_echo_on_the_current_row_show_at_once)
