#!/usr/bin/env python3
"""How transfers begin and end, with a telnet caller running lrzsz (the
small client of the doors test).

The caller's sz sends 3 MB to a receiver that the board's file limit cuts
off after 100 KB: what sz still sends is thrown away, sz is told to stop,
and none of its bytes are taken as menu keys (they hold plenty of C's, the
FILES menu's page-the-sysop key). A download of "*" sends every file of the
area although their names are far more than a command's 129 characters. An
upload whose sender names it with 36 characters is not kept, and the caller
is told why. A listing keeps its columns for a file of 10 MB.
"""
import os
import random
import shutil

import harness as h
import test_host as th
from test_host_doors import DOWNLOAD_PATH, SAMPLE_PROTOCOLS, UPLOAD_PATH, TelnetCaller, log_on

FILES_PROMPT = "FILES: ("
LONG_NAME = "A_VERY_LONG_NAME_OF_THIRTY_SIX_CHARS"


def board(t):
    for name in os.listdir(th.SAMPLES):
        shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
    # The sample protocols, and a ZMODEM receiver held to 100 KB as the
    # board's own limit holds one to the free disk space.
    t.write("smallrz", "#!/bin/sh\nulimit -f 200\nexec rz -b -E\n")
    os.chmod(t.path("smallrz"), 0o755)
    with open(SAMPLE_PROTOCOLS) as f:
        protocols = f.read()
    line = '%s <"$ORVANTEX_COM%%PORT" >"$ORVANTEX_COM%%PORT"' % t.path("smallrz")
    assert len(line) <= 128, line
    t.write("ORVANTEX.PRO", protocols + "\nname Zmodem (small)\nhotkey S\nupload sz -b %%FILE\ndownload %s\n" % line)
    rec = bytearray(th.host_config(t.home))
    for offset, name in ((DOWNLOAD_PATH, "down"), (UPLOAD_PATH, "up")):
        os.mkdir(t.path(name))
        path = t.path(name).encode()
        assert len(path) < 65
        rec[offset:offset + 65] = path + bytes(65 - len(path))
    t.write("ORVANTEX.CNF", bytes(rec))
    port = th.free_port()
    term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port)
    term.wait_text(th.WAITING)
    return term, port


def test_transfer_ends_over_telnet():
    if not shutil.which("sz") or not shutil.which("rz"):
        raise AssertionError("lrzsz is missing")
    with h.Setup("host-transfer-ends") as t:
        term, port = board(t)
        mine = os.path.join(t.scratch.root, "caller")
        os.mkdir(mine)
        rnd = random.Random(28)
        with open(os.path.join(mine, "BIG.BIN"), "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(3 << 20)))
        with open(os.path.join(mine, LONG_NAME), "wb") as f:
            f.write(b"long name\r\n")
        names = ["FILE%04d.TXT" % i for i in range(12)]
        for n in names:
            t.write("down/" + n, "this is %s\r\n" % n)
        with open(t.path("down/HUGE.BIN"), "wb") as f:
            f.truncate(10300000)

        c = TelnetCaller(port)
        log_on(c)
        c.answer("f", FILES_PROMPT)

        # The listing: every entry in its 20 columns, the 10 MB one too.
        c.answer("w", "File mask:")
        listing = c.answer("*", FILES_PROMPT).split("File mask:")[-1]
        assert "HUGE.....BIN  10M   " in listing, listing
        rows = [r for r in listing.splitlines() if "...." in r]
        assert rows and all(len(r) == 77 for r in rows[:-1]), rows
        os.remove(t.path("down/HUGE.BIN"))

        # Download "*": all twelve arrive.
        c.answer("d", "Select:")
        c.answer("z", "File/s to Download:")
        c.answer("*", "Log-off after download? Y/N:")
        c.answer("n", "Waiting to send...")
        assert c.run(["rz", "-b"], mine) == 0
        for n in names:
            with open(os.path.join(mine, n), "rb") as f:
                assert f.read() == b"this is %s\r\n" % n.encode(), n
        assert sorted(n for n in os.listdir(mine) if n.startswith("FILE")) == names
        c.wait(FILES_PROMPT, timeout=30)

        # An upload that the sender names with 36 characters.
        c.answer("u", "Is this a private upload? Y/N:")
        c.answer("n", "Select:")
        c.answer("z", "File/s to Upload:")
        c.answer("SHORT.BIN", "Description:")
        c.answer("A long name", "Log-off after upload? Y/N:")
        c.answer("n", "Waiting to receive...")
        assert c.run(["sz", "-b", LONG_NAME], mine) == 0
        c.wait("Not kept, the name is too long: " + LONG_NAME, timeout=30)
        c.wait(FILES_PROMPT, timeout=30)
        assert os.listdir(t.path("up")) == [], os.listdir(t.path("up"))

        # 3 MB to a receiver cut off after 100 KB.
        c.answer("u", "Is this a private upload? Y/N:")
        c.answer("n", "Select:")
        c.answer("s", "File/s to Upload:")
        c.answer("BIG.BIN", "Description:")
        c.answer("A big file", "Log-off after upload? Y/N:")
        c.answer("n", "Waiting to receive...")
        mark = len(c.everything)
        status = c.run(["sz", "-b", "BIG.BIN"], mine, timeout=30)
        assert status != 0, status  # told to stop before it was through
        h.poll_until(lambda: FILES_PROMPT.encode() in c.everything[mark:], "the FILES prompt after the transfer",
                     timeout=30)
        after = c.everything[mark:].decode("latin-1")
        assert "Nothing was received!" in after, after[-500:]
        for key_seen in ("Paging the Sysop", "Sysop is not available", "Restricted", "Select:", "File Areas"):
            assert key_seen not in after, (key_seen, after[-800:])
        assert os.listdir(t.path("up")) == [], os.listdir(t.path("up"))
        # The board takes keys again.
        c.answer("q", th.MAIN_PROMPT)
        c.hang_up()
        term.wait_text(th.WAITING, timeout=30)


if __name__ == "__main__":
    h.run(test_transfer_ends_over_telnet)
