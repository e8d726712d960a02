#!/usr/bin/env python3
"""Scripts and macros end to end: the real orvantex in tmux dials a board of
this test on 127.0.0.1 through the built-in virtual modem. The session's entry
(the configuration's default entry) names a script and holds a password.

- A board that asks for a name and a password and checks both: the script
  logs on unattended, the password never shows on the screen (local echo is
  on, so the script echoes stars), and the board's menu is shown.
- A script that waits for a prompt that never comes: the time-out message
  with its line number, and the session stays usable.
- /M with a macro file: Ctrl+F1 types its macro to the board; /M naming a
  missing file says so.
"""
import struct

import harness as h

SCRIPT_PATH = 1665  # Config.ScriptPath
ENTRY = h.DEFAULT_ENTRY
PASSWORD, SCRIPT, LOCAL_ECHO = ENTRY + 47, ENTRY + 64, ENTRY + 103


def config(home, script, password=b"", local_echo=False):
    rec = bytearray(h.config_record(baud=9600, handshake=0, terminal=h.ANSI_BBS))
    rec[SCRIPT_PATH:SCRIPT_PATH + len(home)] = home.encode()
    rec[SCRIPT:SCRIPT + len(script)] = script
    rec[PASSWORD:PASSWORD + len(password)] = password
    rec[LOCAL_ECHO] = 1 if local_echo else 0
    return bytes(rec)


def read_line(conn, start):
    """The next line the program sent after byte `start`: up to its CR."""
    h.poll_until(lambda: b"\r" in conn.received()[start:], "a line from the program")
    data = conn.received()
    end = data.index(b"\r", start)
    return data[start:end], end + 1


def test_script_logs_on_unattended():
    secret = b"Pa55|~^m"  # notation characters are sent as they are
    with h.Setup("scr") as t:
        t.write("ORVANTEX.CNF", config(t.home, b"LOGON", secret, local_echo=True))
        t.write("LOGON.SCR",
                "; log on to the test board\r\n"
                "AWAIT \"name:\" 20\r\n"
                "REPLY \"guest|\"\r\n"
                "AWAIT \"password:\" 20\r\n"
                "REPLY \"%PASSWORD|\"\r\n")
        term = t.start()
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote, online=None)
        term.wait_status(" Script ")  # the user sees that a script runs

        # The board: a greeting, then its two questions, each answer checked.
        conn.send(b"\r\nWelcome to the test board\r\nYour name: ")
        name, at = read_line(conn, 0)
        assert name == b"guest", name
        conn.send(b"\r\nPassword: ")
        password, at = read_line(conn, at)
        assert password == secret, password
        conn.send(b"\r\n\x1b[1mMAIN MENU\x1b[0m  (F)iles (M)essages (G)oodbye\r\n")

        term.wait_text("MAIN MENU  (F)iles")
        term.wait_status(" Online ")  # the script has finished
        screen = term.screen()
        assert "Pa55" not in screen, screen
        assert "********" in screen, screen
        # The session is the user's again.
        term.type_text("g")
        conn.wait_received(b"g")
        term.hang_up()


def test_script_time_out_leaves_the_session_usable():
    with h.Setup("scrto") as t:
        t.write("ORVANTEX.CNF", config(t.home, b"WAIT.SCR"))
        t.write("WAIT.SCR", "REPLY \"hi|\"\nAWAIT \"login:\" 2\n")
        term = t.start()
        remote = t.remote()
        term.to_main_menu()
        conn = term.dial(remote, online=None)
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

        # A missing file is reported, and the program carries on.
        term2 = t.start(args=("/Mnothere.key",))
        term2.wait_text("Macro file could not be accessed!")
        term2.keys("Space")
        term2.to_main_menu()


if __name__ == "__main__":
    h.run(test_script_logs_on_unattended, test_script_time_out_leaves_the_session_usable,
          test_macro_file_option_and_macro_key)
