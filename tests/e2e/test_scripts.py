#!/usr/bin/env python3
"""Scripts and macros end to end: the real orvantex in tmux dials a board of
this test on 127.0.0.1 through the built-in virtual modem and its phone book;
the dialling directory's entries name scripts and hold a password.

- A board that asks for a name and a password and checks both: the script
  logs on unattended, the password never shows on the screen (local echo is
  on, so the script echoes stars), and the board's menu is shown.
- A script that waits for a prompt that never comes: the time-out message
  with its line number, and the session stays usable.
- The Terminal item runs the default entry's script.
- /M with a macro file: Ctrl+F1 types its macro to the board; /M naming a
  missing file says so.
"""
import time

import harness as h
import test_dialling as d

SCRIPT_PATH = 1665  # Config.ScriptPath
PASSWORD, SCRIPT, LOCAL_ECHO = 47, 64, 103  # in a directory entry
SECRET = b"Pa55|~^m"  # notation characters are sent as they are


def entry(name, number, script, password=b"", local_echo=False):
    rec = bytearray(d.entry(name, number, baud=2400))
    rec[SCRIPT:SCRIPT + len(script)] = script
    rec[PASSWORD:PASSWORD + len(password)] = password
    rec[LOCAL_ECHO] = 1 if local_echo else 0
    return bytes(rec)


def home(t, remote):
    """Two entries: one logs on with its script and password, one waits for
    a prompt that never comes."""
    cnf = bytearray(d.config())
    cnf[SCRIPT_PATH:SCRIPT_PATH + len(t.home)] = t.home.encode()
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    t.write("ORVANTEX.CNF", bytes(cnf))
    t.write("PHONE.BOOK", "5551 127.0.0.1:%d\n" % remote.port)
    t.write("ORVANTEX.DIR", entry("Script Board", "5551", b"LOGON", SECRET, local_echo=True) +
            entry("Silent Board", "5551", b"WAIT.SCR"))
    t.write("LOGON.SCR",
            "; log on to the test board\r\n"
            "AWAIT \"name:\" 20\r\n"
            "REPLY \"guest|\"\r\n"
            "AWAIT \"password:\" 20\r\n"
            "REPLY \"%PASSWORD|\"\r\n")
    t.write("WAIT.SCR", "REPLY \"hi|\"\nAWAIT \"login:\" 2\n")


def config(home, script):
    """A configuration whose default entry (the Terminal item's) names a script."""
    rec = bytearray(h.config_record(baud=9600, handshake=0, terminal=h.ANSI_BBS))
    rec[SCRIPT_PATH:SCRIPT_PATH + len(home)] = home.encode()
    e = h.DEFAULT_ENTRY + SCRIPT
    rec[e:e + len(script)] = script
    return bytes(rec)


def read_line(conn, start):
    """The next line the program sent after byte `start`: up to its CR."""
    h.poll_until(lambda: b"\r" in conn.received()[start:], "a line from the program")
    data = conn.received()
    end = data.index(b"\r", start)
    return data[start:end], end + 1


def test_script_logs_on_unattended():
    with h.Setup("scr") as t:
        remote = t.remote()
        home(t, remote)
        term = t.start(args=("/Q", "1"))
        conn = remote.next_connection()
        term.wait_status(" Script ")  # the user sees that a script runs
        assert "Script Board" in term.status_line(), term.status_line()

        # The board: a greeting, then its two questions, each answer checked.
        conn.send(b"\r\nWelcome to the test board\r\nYour name: ")
        name, at = read_line(conn, 0)
        assert name == b"guest", name
        conn.send(b"\r\nPassword: ")
        password, at = read_line(conn, at)
        assert password == SECRET, password
        conn.send(b"\r\n\x1b[1mMAIN MENU\x1b[0m  (F)iles (M)essages (G)oodbye\r\n")

        term.wait_text("MAIN MENU  (F)iles")
        term.wait_status(" Online ")  # the script has finished
        screen = term.screen()
        assert "Pa55" not in screen, screen
        assert "********" in screen, screen  # local echo: one star a character
        # The session is the user's again.
        term.type_text("g")
        conn.wait_received(b"g")
        term.hang_up_to("Dialling Directory")


def test_script_time_out_leaves_the_session_usable():
    with h.Setup("scrto") as t:
        remote = t.remote()
        home(t, remote)
        term = t.start(args=("/Q", "2"))
        conn = remote.next_connection()
        conn.wait_received(b"hi\r")
        conn.send(b"Something else entirely\r\n")
        term.wait_text("Line # 2  Script time-out failure!", timeout=6)
        term.keys("Space")
        term.wait_gone("Script time-out failure!")
        term.wait_status(" Online ")
        term.type_text("still here")
        conn.wait_received(b"still here")
        conn.send(b"\r\nEcho from the board\r\n")
        term.wait_text("Echo from the board")
        term.hang_up_to("Dialling Directory")


def test_terminal_item_runs_the_default_entry_script():
    with h.Setup("scrterm") as t:
        t.write("ORVANTEX.CNF", config(t.home, b"HELLO"))
        t.write("HELLO.SCR", "REPLY \"hello from the script|\"\r\n")
        term = t.start()
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote, online=None)
        conn.wait_received(b"hello from the script\r")
        term.wait_status(" Online ")
        term.hang_up()


def test_macro_file_option_and_macro_key():
    with h.Setup("mac") as t:
        t.write("ORVANTEX.CNF", config(t.home, b""))
        lines = ["hello board|", "", "@x"] + [""] * 17
        t.write("MINE.KEY", "".join(l + "\r\n" for l in lines))
        term = t.start(args=("/Mmine",))
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote)
        term.keys("C-F1")
        conn.wait_received(b"hello board\r")
        term.hang_up()
        term.close()  # one copy at a time on a home

        # A missing file is reported, and the program carries on.
        term2 = t.start(args=("/Mnothere.key",))
        term2.wait_text("Macro file could not be accessed!")
        term2.keys("Space")
        term2.to_main_menu()


def test_script_answers_each_prompt_at_once():
    """A log-on of three prompts: each REPLY goes as soon as its AWAIT's
    text has arrived, not after the session's idle wait."""
    with h.Setup("scrfast") as t:
        t.write("ORVANTEX.CNF", config(t.home, b"THREE"))
        t.write("THREE.SCR",
                "AWAIT \"name:\" 20\r\nREPLY \"guest|\"\r\n"
                "AWAIT \"password:\" 20\r\nREPLY \"secret|\"\r\n"
                "AWAIT \"from:\" 20\r\nREPLY \"home|\"\r\n")
        term = t.start()
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote, online=None)
        term.wait_status(" Script ")
        at, t0 = 0, time.monotonic()
        for prompt, answer in ((b"Your name: ", b"guest"), (b"Password: ", b"secret"),
                               (b"Calling from: ", b"home")):
            conn.send(b"\r\n" + prompt)
            line, at = read_line(conn, at)
            assert line == answer, (prompt, line)
        took = time.monotonic() - t0
        # Three idle waits a step were seconds; at once is well under one.
        assert took < 1.5, took
        term.wait_status(" Online ")
        term.hang_up()


if __name__ == "__main__":
    h.run(test_script_logs_on_unattended, test_script_time_out_leaves_the_session_usable,
          test_terminal_item_runs_the_default_entry_script, test_macro_file_option_and_macro_key,
          test_script_answers_each_prompt_at_once)
