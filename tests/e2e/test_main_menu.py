#!/usr/bin/env python3
"""The main menu end to end: the real orvantex in a real terminal (tmux).

Checks: the WARNING window when ORVANTEX.PRO is missing; the framed, titled
MAIN MENU with the help line of the highlighted item; a move changes the help
line; Alt+O shows the on-line options; an empty macro key does nothing;
Ctrl+C is a key, not the end; a window below 80 x 25 is told its size; Esc -> "EXIT?" -> Yes ends with exit code
0 and the terminal as it was found; SIGTERM also restores the terminal;
COMSPEC= (set but empty) prints its message and exits 1 without drawing;
--help and --version.
"""
import os
import subprocess

import harness as h
import test_dialling

TITLE = "\u258cMAIN MENU\u2590"  # the half-block brackets DDh and DEh
NO_COMSPEC = 'Error - "COMSPEC=" not found in the environment!'


def test_menu_and_exit():
    with h.Setup("mainmenu") as t:
        term = t.start(com1=None)
        s = term.wait_text("WARNING")
        assert 'The file "ORVANTEX.PRO" was not found' in s, s
        term.keys("x")
        s = term.wait_text("Access the dialling directory.")
        assert TITLE in s, s
        lines = s.split("\n")
        title_row = next(i for i, l in enumerate(lines) if TITLE in l)
        assert title_row == 4, "the menu window's frame is on row 5: %d\n%s" % (title_row + 1, s)
        for item in ("Dial", "Editor", "Shell", "Configure", "Terminal", "View", "Keyboard", "Flash-back",
                     "Host", "Utilities", "Quit"):
            assert item in s, item
        help_row = next(i for i, l in enumerate(lines) if "Access the dialling directory." in l)
        assert help_row == 19, "help line on the window's bottom line (row 20): %d" % (help_row + 1)

        term.keys("Down")
        s = term.wait_text("Run the editor.")
        assert "Access the dialling directory." not in s, s
        term.keys("Up", "Up")  # wraps from Dial to Quit
        term.wait_text("Terminate the session and exit to DOS.")

        # Alt+O goes through the main key filter here too: the on-line options.
        term.keys("M-o")
        term.wait_text("Options Available When On-line")
        term.keys("x")
        term.wait_for(lambda s: "Options Available" not in s and "Terminate the session" in s, "the menu again")
        # A macro key with an empty slot is swallowed: the menu stays as it is.
        term.keys("C-F3")
        term.stays(lambda s: "Terminate the session and exit to DOS." in s, "the empty macro key changed the menu",
                   0.2)

        term.keys("C-c")  # a key, not a signal
        h.holds_for(lambda: term.exit_code() is None, "Ctrl+C ended the program", 0.3)

        term.keys("Escape")
        term.wait_text("EXIT?")
        term.keys("n")
        term.wait_gone("EXIT?")
        term.keys("Escape")
        term.wait_text("EXIT?")
        term.keys("y")
        rc = term.wait_exit()
        assert rc == 0, "exit code %r" % rc
        term.assert_terminal_restored()


def test_small_window():
    # A window below 80 x 25 is told its own size, readable even when narrow,
    # and the menu comes back when it is large enough again.
    with h.Setup("mainmenu") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        term = t.start(com1=None)
        term.wait_text(TITLE)
        term.tmux("resize-window", "-t", term.target, "-x", "50", "-y", "20")
        s = term.wait_text("this one is 50 x 20.")
        assert "Please make the window larger." in s, s
        term.tmux("resize-window", "-t", term.target, "-x", str(h.COLUMNS), "-y", str(h.ROWS))
        term.wait_text("Access the dialling directory.")


def test_sigterm_restores():
    with h.Setup("mainmenu") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        term = t.start(com1=None)
        s = term.wait_text(TITLE)
        assert "WARNING" not in s, "no warning when ORVANTEX.PRO is there"
        os.kill(term.pid, 15)
        rc = term.wait_exit()
        assert rc != 0, "SIGTERM is not a normal end"
        term.assert_terminal_restored()


def test_empty_comspec():
    with h.Setup("mainmenu") as t:
        env = h.clean_env(t.home, com1=None, COMSPEC="")
        r = subprocess.run([h.program()], env=env, cwd=t.home, capture_output=True, text=True, timeout=10)
        assert r.returncode == 1, r.returncode
        assert r.stdout == NO_COMSPEC + "\n", repr(r.stdout)
        # Also in a terminal: nothing but the message appears.
        term = t.start(env)
        rc = term.wait_exit()
        assert rc == 1, rc
        assert NO_COMSPEC in term.screen()
        term.assert_terminal_restored()


def test_help_and_version():
    with h.Setup("mainmenu") as t:
        for arg, want in (("--help", "Usage: orvantex"), ("--version", "orvantex ")):
            r = subprocess.run([h.program(), arg], cwd=t.home, capture_output=True, text=True, timeout=10)
            assert r.returncode == 0 and r.stdout.startswith(want), (arg, r.returncode, r.stdout)


def test_quit_when_the_home_cannot_be_written():
    # The home goes away under the program (a file stands in its place, so
    # even root cannot write there): Quit cannot save the edited directory.
    # It says which file, offers to leave without saving (No first), and
    # leaves the directory as it was on disk.
    with h.Setup("quitfull") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        old = test_dialling.entry("Old Board", "5551")
        t.write("ORVANTEX.DIR", old)
        term = t.start(com1=None)
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Old Board")
        term.keys("E")
        term.wait_text("Edit Entry")
        term.keys("C-y")
        term.type_text("New Board")
        term.keys("Escape")
        term.wait_text("Changes Ok?")
        term.keys("Enter")
        term.wait_text("New Board")
        term.keys("Escape")
        term.wait_text(h.MAIN_MENU)
        away = t.home + ".away"
        os.rename(t.home, away)
        with open(t.home, "w") as f:
            f.write("not a directory\n")
        for answer in ("Enter", "y"):  # No (the default), then Yes
            term.keys("q")
            term.wait_text("EXIT?")
            term.keys("y")
            term.wait_text("Error Message")
            term.keys("Enter")
            s = term.wait_text("Quit anyway?")
            assert "Could not write:" in s and "ORVANTEX.DIR" in s, s
            term.keys(answer)
            if answer == "Enter":
                term.wait_gone("Quit anyway?")
                term.wait_text(h.MAIN_MENU)
                assert term.exit_code() is None
        assert term.wait_exit() == 0
        with open(os.path.join(away, "ORVANTEX.DIR"), "rb") as f:
            assert f.read() == old
        # Nothing new but the lock the program holds its home by.
        assert sorted(os.listdir(away)) == ["ORVANTEX.DIR", "ORVANTEX.LCK", "ORVANTEX.PRO"], os.listdir(away)


if __name__ == "__main__":
    h.run(test_menu_and_exit, test_small_window, test_sigterm_restores, test_empty_comspec, test_help_and_version,
          test_quit_when_the_home_cannot_be_written)
