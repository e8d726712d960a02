#!/usr/bin/env python3
"""Hostile file names on a fresh board: every host path is the home
directory and there is no FILES.HST, so the only download area is the
directory holding ORVANTEX.CNF and USER.HST. A telnet caller types names
that point outside (../, absolute, through a link), the board's own files
(also through a hard link under another name),
shell characters and a 200-character name at every prompt that takes a
file name: type, list, download, upload, archive and archive member.
Nothing of the board's reaches the screen, no protocol or viewer starts for
such a name, and afterwards no file outside the home was written and none
inside it but the board's own logs and the caller's user record.
"""
import io
import os
import zipfile

import harness as h
import test_host as th
import test_host_messages as tm

FILES_PROMPT = "FILES: ("

HOSTILE = ("../../etc/passwd", "/etc/passwd", "A/../../B", "LINK.TXT", "HARD.CNF", "ORVANTEX.CNF", "USER.HST",
           "a;id>X", "$(id)", "A" * 200)


def last_line(c):
    lines = c.screen().rstrip().splitlines()
    return lines[-1] if lines else ""


def back_at(c, prompt):
    h.poll_until(lambda: last_line(c).startswith(prompt), repr(prompt), detail=c.screen)


def tree(root):
    out = {}
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            st = os.lstat(p)
            # A directory's own times change with what is made in it.
            out[p] = None if n in dirs else (st.st_size, st.st_mtime_ns)
    return out


def test_hostile_names_at_every_prompt_reach_nothing():
    with h.Setup("host-names") as t:
        secret = os.path.join(t.scratch.root, "SECRET")
        with open(secret, "w") as f:
            f.write("OUTSIDE-SECRET\n")
        os.symlink(secret, t.path("LINK.TXT"))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("readme.txt", "inside\r\n")
        with open(t.path("GAME.ZIP"), "wb") as f:
            f.write(buf.getvalue())
        t.write("USER.HST", tm.clear_user("ANN ABLE", "APW"))
        term, port = th.board(t)
        # The board's password and the user file as they are now; the call
        # itself may only add to the logs and update Ann's record.
        with open(t.path("ORVANTEX.CNF"), "rb") as f:
            config = f.read()
        os.link(t.path("ORVANTEX.CNF"), t.path("HARD.CNF"))
        before = tree(t.scratch.root)

        c = tm.log_on(t, port, 1, "Ann Able", "apw")
        back_at(c, th.MAIN_PROMPT)
        c.answer("f", FILES_PROMPT)
        back_at(c, FILES_PROMPT)
        seen = []

        def step(typed, prompt):
            c.type_text(typed)
            c.keys("Enter")
            back_at(c, prompt)

        def name_at(steps, name, then=FILES_PROMPT):
            for typed, prompt in steps:
                step(typed, prompt)
            step(name, then)
            seen.append(c.screen())

        protocol = ("x", "File/s to")
        # The whole listing of the area: the board's files are not in it.
        name_at([("w", "File mask:")], "")
        listing = seen.pop().split("File mask:")[-1]
        assert "GAME.....ZIP" in listing, listing
        for own in ("ORVANTEX", "USER", "HOST", "MESSAGE", "LINK", "HARD", ".HST"):
            assert own not in listing, (own, listing)
        for name in HOSTILE:
            name_at([("t", "File name:")], name)
            name_at([("w", "File mask:")], name)
            name_at([("v", "Archive name:")], name)
            name_at([("d", "Select:"), protocol], name)
            for typed, prompt in (("u", "Is this a private upload?"), ("n", "Select:"), protocol):
                step(typed, prompt)
            # A name fit for an upload is asked for a description: none
            # abandons it.
            step(name, ("Description:", FILES_PROMPT))
            if last_line(c).startswith("Description:"):
                step("", FILES_PROMPT)
            seen.append(c.screen())
        # Members of a real archive.
        step("v", "Archive name:")
        step("game", "VIEW:")
        for member in HOSTILE:
            name_at([("r", "File name:")], member, "VIEW:")
        step("q", FILES_PROMPT)

        for s in seen:
            for leak in ("OUTSIDE-SECRET", "Board2026", "APW", "root:", "Waiting to send", "Waiting to receive"):
                assert leak not in s, (leak, s)
        tm.log_off(c, term)

        with open(t.path("ORVANTEX.CNF"), "rb") as f:
            assert f.read() == config
        after = tree(t.scratch.root)
        may_change = {t.path(n) for n in ("HOST.LOG", "ORVANTEX.LOG", "USER.HST", "MESSAGE.IDX", "UPLOADS")}
        # with the locks beside them, and the lock of the user on line
        may_change |= {t.path(".%s.lck" % n) for n in ("HOST.LOG", "ORVANTEX.LOG", "USER.HST", "MESSAGE.IDX")}
        may_change |= {t.path(".USER.HST.lck.on"), t.path(".ORVANTEX.BAN.lck.calls")}
        # the node table: who is on which node
        may_change |= {t.path("ORVANTEX.NDS"), t.path(".ORVANTEX.NDS.lck")}
        changed = [p for p, v in after.items()
                   if before.get(p, "new") != v and p not in may_change
                   and not p.startswith(os.path.join(t.scratch.root, "caller1"))]  # the caller's terminal
        assert not changed, changed
        assert not os.listdir(t.path("UPLOADS"))
        assert not os.path.exists(os.path.join(t.scratch.root, "B"))


if __name__ == "__main__":
    h.run(test_hostile_names_at_every_prompt_reach_nothing)
