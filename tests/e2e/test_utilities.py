#!/usr/bin/env python3
"""External programs, message sending, capture set-up and the configuration
menu, end to end: the real orvantex in tmux, COM1 on the virtual modem
calling a TCP server of this test on 127.0.0.1.

Checks: Shell runs a shell and `exit` comes back to the main menu whole; the
Editor runs $EDITOR (a small script that edits the file named) and the screen
is whole afterwards; Alt+M sends a message file, the remote receives exactly
its bytes; Alt+C opens a capture file that gets the session text; Configure >
Colour changes the main colours, Save Set-up writes them and a restart shows
them.
"""
import os
import signal
import struct

import harness as h


def started(t, **env):
    t.write("ORVANTEX.PRO")
    term = t.start(**env)
    term.wait_text(h.MAIN_MENU)
    return term


def test_shell_and_back():
    with h.Setup("shell") as t:
        term = started(t)
        term.keys("S")
        term.wait_text("Type 'EXIT' to return")
        term.type_text("echo shell-$((6*7))")
        term.keys("Enter")
        term.wait_text("shell-42")
        term.type_text("exit")
        term.keys("Enter")
        h.passes_within(lambda: _whole_menu(term.screen(), "Run the DOS shell."))


def _whole_menu(screen, help_line):
    """The main menu drawn afresh: nothing of the child is left."""
    assert h.MAIN_MENU in screen and help_line in screen, screen
    assert "shell-42" not in screen and "Type 'EXIT'" not in screen and "edited" not in screen, screen


def test_editor_from_the_environment():
    with h.Setup("editor") as t:
        editor = t.path("ed.sh")
        t.write("ed.sh", b"#!/bin/sh\necho edited >> \"$1\"\n")
        os.chmod(editor, 0o755)
        t.write("NOTES.TXT", b"first\n")
        term = started(t, EDITOR=editor)
        term.keys("E")
        term.wait_text("Enter File Name")
        term.type_echoed("NOTES.TXT")
        term.keys("Enter")
        h.poll_until(lambda: open(t.path("NOTES.TXT"), "rb").read() == b"first\nedited\n", "the edit")
        h.passes_within(lambda: _whole_menu(term.screen(), "Run the editor."))


def test_editor_without_visual_or_editor():
    # Neither $VISUAL nor $EDITOR: the system's sensible-editor where it is
    # on the PATH, else vi.
    for names, runs in ((("sensible-editor", "vi"), "sensible-editor"), (("vi",), "vi")):
        with h.Setup("editor-default") as t:
            bin_dir = os.path.join(t.scratch.root, "bin")
            os.mkdir(bin_dir)
            for name in names:
                with open(os.path.join(bin_dir, name), "w") as f:
                    f.write("#!/bin/sh\necho %s >> \"$1\"\n" % name)
                os.chmod(os.path.join(bin_dir, name), 0o755)
            t.write("NOTES.TXT", b"first\n")
            term = started(t, PATH=bin_dir)
            term.keys("E")
            term.wait_text("Enter File Name")
            term.type_echoed("NOTES.TXT")
            term.keys("Enter")
            want = ("first\n%s\n" % runs).encode()
            h.poll_until(lambda: open(t.path("NOTES.TXT"), "rb").read() == want, runs + " to edit the file")
            h.passes_within(lambda: _whole_menu(term.screen(), "Run the editor."))


def test_message_and_capture_in_a_session():
    with h.Setup("message") as t:
        t.write("HELLO.MSG", b"Dear sysop,\r\n\r\nhello.\tbye\r\n\x1aignored")
        term = started(t)
        remote = t.remote()
        conn = term.dial(remote)

        # Capture on, the remote's text into it.
        term.keys("M-c")
        term.wait_text("Enter Capture File Name")
        term.keys("C-y")
        term.type_echoed("SESSION")
        term.keys("Enter")
        term.wait_gone("Enter Capture File Name")
        conn.send(b"captured line\r\ntab\there\r\n")
        term.wait_text("tab     here")

        # The message goes out as typed: an empty line as a space, a TAB as
        # the spaces to the next stop.
        term.keys("M-m")
        term.wait_text("Enter Message File Name")
        term.type_echoed("HELLO.MSG")
        term.keys("Enter")
        expected = b"Dear sysop,\r \rhello.  bye\r\r"
        conn.wait_received(expected, "the message")
        term.wait_text("Mark Sent?")
        term.keys("Y")
        h.poll_until(lambda: os.path.exists(t.path("HELLO.SNT")), "the .SNT rename")
        assert conn.received() == expected, conn.received()

        # Close the capture: the file holds the text.
        term.keys("M-c")
        term.wait_text("Capture Options")
        term.keys("C")
        term.wait_gone("Capture Options")
        h.poll_until(lambda: b"captured line" in open(t.path("SESSION.CAP"), "rb").read(), "the capture file")
        assert b"tab     here" in open(t.path("SESSION.CAP"), "rb").read()
        term.hang_up()


def test_capture_kept_when_the_terminal_closes():
    # The terminal goes away during a call with capture on: what was captured
    # (still in the capture buffer) reaches the file.
    with h.Setup("capturehup") as t:
        term = started(t)
        remote = t.remote()
        conn = term.dial(remote)
        term.keys("M-c")
        term.wait_text("Enter Capture File Name")
        term.keys("C-y")
        term.type_echoed("LAST")
        term.keys("Enter")
        term.wait_gone("Enter Capture File Name")
        conn.send(b"the last words\r\n")
        term.wait_text("the last words")
        os.kill(term.pid, signal.SIGHUP)
        term.wait_exit()
        assert b"the last words" in open(t.path("LAST.CAP"), "rb").read()


def test_colours_saved_and_shown_after_a_restart():
    with h.Setup("colours") as t:
        term = started(t)
        term.keys("C")
        term.wait_text("Configuration")
        term.keys("C")  # Colour
        term.wait_text("MAIN SCREEN COLOURS")
        term.keys("O", "R")  # yellow on blue
        term.keys("Escape")
        term.wait_text("Colours Ok?")
        term.keys("Y")
        term.wait_text("Configuration")
        term.keys("S")
        term.wait_text("Configuration Saved")
        term.keys("Q")
        term.wait_text(h.MAIN_MENU)
        rec = h.poll_until(lambda: _config(t), "ORVANTEX.CNF")
        assert struct.unpack_from("<2H", rec, 0) == (14, 1), rec[:4]
        term.keys("Q")
        term.wait_text("EXIT?")
        term.keys("Y")
        term.wait_exit()

        again = t.start()
        again.wait_text(h.MAIN_MENU)
        # Yellow on blue: ANSI 11 (bright yellow) on 4 (blue), beside the menu.
        h.passes_within(lambda: _background(again.cells(), 4))


def _config(t):
    try:
        rec = open(t.path("ORVANTEX.CNF"), "rb").read()
    except OSError:
        return None
    return rec if len(rec) == h.CONFIG_SIZE else None


def _background(rows, ansi):
    _, _, bg = rows[4][9]
    assert bg == ansi, bg


if __name__ == "__main__":
    h.run(test_shell_and_back, test_editor_from_the_environment, test_editor_without_visual_or_editor,
          test_message_and_capture_in_a_session,
          test_capture_kept_when_the_terminal_closes, test_colours_saved_and_shown_after_a_restart)
