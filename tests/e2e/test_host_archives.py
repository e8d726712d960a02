#!/usr/bin/env python3
"""Archive viewing end to end: a telnet caller on the sample board (with a
download area of its own and the sample VIEWS.HST) lists a zip in the area
through the real unzip, reads one of its files (escape sequences removed),
adds it to the mailbag, and tries names that point outside the area or the
archive. Afterwards nothing was written outside, the work directory is gone
and the call's mailbag was erased when the call ended. A second call drops
the line inside the VIEW menu: its work directory goes with it.
"""
import io
import os
import zipfile

import harness as h
import test_host as th
import test_host_messages as tm
from test_host_doors import TelnetCaller


def last_line(c):
    lines = c.screen().rstrip().splitlines()
    return lines[-1] if lines else ""


def at_prompt(c, prompt):
    h.poll_until(lambda: last_line(c).startswith(prompt), repr(prompt), detail=c.screen)


def test_view_an_archive_and_take_a_file():
    with h.Setup("host-archives") as t:
        area = t.path("FILES")
        os.mkdir(area)
        tmp = t.path("tmp")
        os.mkdir(tmp)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("readme.txt", "Board \x1b[2Jnews\x07 here\r\n")
            z.writestr("../evil.txt", "ESCAPED")
        with open(os.path.join(area, "GAME.ZIP"), "wb") as f:
            f.write(buf.getvalue())
        t.write("FILES.HST", "FILES;0;Files for everyone;;N\r\n")
        t.write("USER.HST", tm.clear_user("ANN ABLE", "APW"))
        for name in os.listdir(th.SAMPLES):
            th.shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        t.write("ORVANTEX.CNF", th.host_config(t.home))
        port = th.free_port()
        term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port, TMPDIR=tmp)
        term.wait_text(th.WAITING)

        c = tm.log_on(t, port, 1, "Ann Able", "apw")
        at_prompt(c, th.MAIN_PROMPT)
        c.answer("f", "FILES AREA 1:")
        c.answer("v", "Archive name:")
        c.answer("game", "VIEW:")
        s = c.screen()
        assert "readme.txt" in s and "2 files" in s, s
        assert "Archive:  GAME.ZIP" in s, s  # no path of the board's
        c.answer("r", "File name:")
        s = c.answer("readme.txt", "news here")
        assert "Board [2Jnews here" in s, s
        at_prompt(c, "VIEW:")
        c.answer("!", "File name:")
        c.answer("readme.txt", "File added to MAILBAG - now 1K in size!")
        at_prompt(c, "VIEW:")
        with open(t.path("MAILBAG.MSG"), "rb") as f:
            assert f.read().startswith(b"Board \x1b[2Jnews\x07 here\r\n")
        for member in ("../evil.txt", "/etc/passwd"):
            c.answer("r", "File name:")
            c.answer(member, "No paths or wild cards allowed!")
            at_prompt(c, "VIEW:")
        assert os.listdir(tmp), "the work directory lives while the menu is open"
        c.answer("q", "FILES AREA 1:")
        assert os.listdir(tmp) == []
        for name, told in (("../FILES/GA", "No paths or wild cards allowed!"),
                           ("ORVANTEX.CNF", "File does not exist!"), ("USER.HST", "File does not exist!")):
            c.answer("v", "Archive name:")
            c.type_text(name)
            c.keys("Enter")
            tail = h.poll_until(lambda: (lambda rest: told in rest and rest)(c.screen().split("Archive name:")[-1]),
                                told, detail=c.screen)
            assert "Please wait" not in tail, tail
            at_prompt(c, "FILES AREA 1:")
        c.answer("q", th.MAIN_PROMPT)
        c.answer("g", "Log-off? Y/N:")
        c.answer("y", "Leave a message for the Sysop? Y/N:")
        c.answer("n", "Goodbye.")
        c.wait_text("Connection closed by foreign host.")
        term.wait_text(th.WAITING)
        h.poll_until(lambda: not os.path.exists(t.path("MAILBAG.MSG")), "the mailbag erased")
        for root, _, files in os.walk(os.path.dirname(t.home)):
            assert "evil.txt" not in files, root

        # A line dropped inside the VIEW menu: the look's work directory goes
        # with the call, and the board waits for the next one.
        d = TelnetCaller(port)
        d.wait(th.NAME_PROMPT)
        d.answer("Ann Able", "Password:")
        d.answer("apw", th.MAIN_PROMPT)
        d.answer("f", "FILES AREA 1:")
        d.answer("v", "Archive name:")
        d.answer("game", "VIEW:")
        assert os.listdir(tmp)
        d.hang_up()
        term.wait_text(th.WAITING)
        h.poll_until(lambda: os.listdir(tmp) == [], "the work directory removed")


if __name__ == "__main__":
    h.run(test_view_an_archive_and_take_a_file)
