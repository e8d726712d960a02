#!/usr/bin/env python3
"""The mailbag and uploads on a fresh board, end to end: every host path is
the home directory and the download area is a folder of the main path. A
telnet caller (the small client of the doors test, running lrzsz on its side)
puts a file out of a zip (VIEW !) and a message (BATCH A) in the mailbag and
takes the mailbag away by ZMODEM (BATCH D): both are in it, and the board's
copy is gone afterwards. An upload with bytes that telnet and XON/XOFF treat
specially lands whole in the UPLOADS folder with its description, not among
the board's files in the home.
"""
import io
import os
import random
import shutil
import zipfile

import harness as h
import test_host as th
import test_host_messages as tm
from test_host_doors import SAMPLE_PROTOCOLS, TelnetCaller


def test_mailbag_and_upload_by_zmodem():
    with h.Setup("host-mailbag") as t:
        os.mkdir(t.path("FILES"))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("readme.txt", "inside the zip\r\n")
        t.write("FILES/GAME.ZIP", buf.getvalue())
        for name in os.listdir(th.SAMPLES):
            shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
        t.write("FILES.HST", "FILES;0;Files for everyone;;N\r\n")
        t.write("USER.HST", tm.clear_user("ANN ABLE", "APW"))
        with open(SAMPLE_PROTOCOLS) as f:
            t.write("ORVANTEX.PRO", f.read())
        t.write("ORVANTEX.CNF", th.host_config(t.home))
        port = th.free_port()
        term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port)
        term.wait_text(th.WAITING)
        mine = os.path.join(t.scratch.root, "caller")
        os.mkdir(mine)
        up = bytes(random.Random(22).getrandbits(8) for _ in range(100000)) + b"\xff\xff\x18\x11\x13\r\n" * 100
        with open(os.path.join(mine, "NEW.BIN"), "wb") as f:
            f.write(up)

        c = TelnetCaller(port)
        c.wait(th.NAME_PROMPT)
        c.answer("Ann Able", "Password:")
        c.answer("apw", th.MAIN_PROMPT)
        c.answer("f", "FILES AREA 1:")
        c.answer("v", "Archive name:")
        c.answer("game", "VIEW:")
        c.answer("!", "File name:")
        c.answer("readme.txt", "File added to MAILBAG - now 1K in size!")
        c.wait("VIEW:")
        c.answer("q", "FILES AREA 1:")

        c.answer("u", "Is this a private upload? Y/N:")
        c.answer("n", "Select:")
        c.answer("z", "File/s to Upload:")
        c.answer("NEW.BIN", "Description:")
        c.answer("A new file", "Log-off after upload? Y/N:")
        c.answer("n", "Waiting to receive...")
        assert c.run(["sz", "-b", "NEW.BIN"], mine) == 0
        c.wait("FILES AREA 1:", timeout=30)  # the board rests 2 s after a transfer
        with open(t.path("UPLOADS/NEW.BIN"), "rb") as f:
            assert f.read() == up
        with open(t.path("UPLOADS/XXXXXXXX.XXX"), "rb") as f:
            assert f.read() == b" NEW     .BIN        A new file\r\n"
        assert not os.path.exists(t.path("NEW.BIN"))
        c.answer("q", th.MAIN_PROMPT)

        c.answer("m", "MESSAGES [0]:")
        c.answer("p", "Message to:")
        c.answer("all", "Subject:")
        c.answer("Hello", "01:")
        c.answer("hello everybody", "02:")
        c.answer(".", "EDITOR:")
        c.answer("s", "Message Saved!")
        c.wait("MESSAGES [1]:")
        c.answer("b", "BATCH:")
        c.answer("a", "Messages added to MAILBAG - now 1K in size!")
        c.wait("BATCH:")
        c.answer("d", "Select:")
        c.answer("z", "Log-off after download? Y/N:")
        c.answer("n", "Waiting to send MAILBAG.MSG ...")
        assert c.run(["rz", "-b"], mine) == 0
        with open(os.path.join(mine, "MAILBAG.MSG"), "rb") as f:
            bag = f.read()
        assert bag.startswith(b"inside the zip\r\n" + b"-" * 79 + b"\r\n"), bag
        assert b"Subject: Hello\r\nhello everybody\r\n" in bag, bag
        h.poll_until(lambda: not os.path.exists(t.path("MAILBAG.MSG")), "the mailbag erased")
        # sz throws away its terminal's output right after its closing "OO":
        # were that lost, rz would take the next prompt in its place.
        c.wait("BATCH:", timeout=30)  # after the board's 2 s rest
        c.answer("p", "The MAILBAG is empty!")
        c.wait("BATCH:")
        with open(t.path("HOST.LOG"), "rb") as f:
            log = f.read()
        assert b"[Z] NEW.BIN" in log and b"[Z] MAILBAG.MSG" in log, log

        c.answer("q", "MESSAGES [1]:")
        c.answer("q", th.MAIN_PROMPT)
        c.answer("g", "Log-off? Y/N:")
        c.answer("y", "Leave a message for the Sysop? Y/N:")
        c.answer("n", "Goodbye.")
        assert c.closed.wait(h.TIMEOUT)
        term.wait_text(th.WAITING)


if __name__ == "__main__":
    h.run(test_mailbag_and_upload_by_zmodem)
