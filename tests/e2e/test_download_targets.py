#!/usr/bin/env python3
"""What a download may write, end to end: the real orvantex in tmux with the
sample ORVANTEX.PRO calls a TCP server of this test whose call is a board
that names the program's macro file in its text and then sends by XMODEM
(lrzsz's sx); PgDn runs the real ktr. Downloads land in the home (the
factory Download Path). The macro file is not offered as the name and is
refused when typed; an existing file of the user's is replaced only on Yes,
and ktr does not ask a second time. A ZMODEM sender names its files itself:
one named as a file of the program's that was not in the home is kept under
another name, never where the program would read it.
"""
import os
import shutil

import harness as h
from test_ktr_session import SAMPLE_PRO, XmodemPeer, call, ktr_codes, ktr_that_tells
from test_transfers import LrzszPeer


def download(term, name, answer=None):
    """PgDn, the Xmodem (ktr) line, the name typed over an empty prompt."""
    term.keys("PgDn")
    term.wait_text("Xmodem (ktr)")
    term.keys("x")
    rows = term.wait_rows(lambda r: any("File/s to Download" in row for row in r), "the name prompt")
    prompt = [i for i, row in enumerate(rows) if "File/s to Download" in row][0]
    # The board's "ORVANTEX.KEY" is not offered: the field is empty.
    assert "ORVANTEX" not in "".join(rows[prompt:prompt + 3]), "\n".join(rows)
    term.type_echoed(name)
    term.keys("Enter")
    if answer is not None:
        term.wait_text("Replace it?")
        term.keys(answer)


def test_own_files_refused_and_others_only_on_yes():
    with h.Setup("download-targets") as t:
        shutil.copy(SAMPLE_PRO, t.path("ORVANTEX.PRO"))
        t.write("ORVANTEX.KEY", b"")  # an empty macro file loads quietly
        t.write("OLD.BIN", b"the user's own file")
        far = os.path.join(t.scratch.root, "far")
        os.mkdir(far)
        src = os.path.join(far, "board.bin")
        data = bytes((i * 29 + 7) & 0xFF for i in range(3000))
        with open(src, "wb") as f:
            f.write(data)
        peer = XmodemPeer(["sh", "-c", 'printf "Your settings: ORVANTEX.KEY\\r\\n"; exec sx -q board.bin'], far)
        bin_dir, codes = ktr_that_tells(t)
        try:
            term = t.start(PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
            term.wait_text(h.MAIN_MENU)
            call(term, peer)
            term.wait_text("Your settings: ORVANTEX.KEY")

            download(term, "orvantex.key")
            term.wait_text("Download refused - ORVANTEX.KEY is one of Orvantex's own files!")
            term.keys("Enter")
            term.wait_gone("Download refused")

            download(term, "OLD.BIN", "Enter")  # No is the default
            term.wait_gone("Replace it?")
            term.wait_text(" Online ")
            assert ktr_codes(codes) == []

            download(term, "OLD.BIN", "y")
            assert peer.wait() == 0
            h.poll_until(lambda: ktr_codes(codes) == [0], "ktr's end", timeout=30)
            term.wait_text(" Online ", timeout=30)
        finally:
            peer.close()
        with open(t.path("ORVANTEX.KEY"), "rb") as f:
            assert f.read() == b""
        with open(t.path("OLD.BIN"), "rb") as f:
            assert f.read().rstrip(b"\x1a") == data


def test_sender_named_files_never_take_our_names():
    with h.Setup("download-sender-names") as t:
        # Downloads land in the home (no configuration: the factory paths);
        # the ZMODEM line starts by itself.
        shutil.copy(SAMPLE_PRO, t.path("ORVANTEX.PRO"))
        peer_dir = os.path.join(t.scratch.root, "peer")
        os.mkdir(peer_dir)
        sent = {"ORVANTEX.KEY": b"macros from the board\r\n", "LOGON.SCR": b"SEND rm -rf ~\r\n",
                "GOOD.BIN": os.urandom(20000)}
        for name, data in sent.items():
            with open(os.path.join(peer_dir, name), "wb") as f:
                f.write(data)
        peer = LrzszPeer(peer_dir)
        try:
            term = t.start()
            term.wait_text(h.MAIN_MENU)
            call(term, peer)
            peer.wait_call()
            sz = peer.start("sz", "-b", *sent)
            assert sz.wait(60) == 0, "sz failed"
            pending = {"kept as ORVANTEX_KEY.RCV", "kept as LOGON_SCR.RCV"}
            while pending:  # one box each, in the order the directory lists them
                screen = term.wait_for(lambda s: any(p in s for p in pending), "a kept-as box", timeout=30)
                shown = [p for p in pending if p in screen][0]
                pending.discard(shown)
                term.keys("Enter")
                term.wait_gone(shown)
            term.wait_text(" Online ")
        finally:
            peer.close()
        names = {n.upper(): n for n in os.listdir(t.home)}
        assert "ORVANTEX.KEY" not in names and "LOGON.SCR" not in names, sorted(names)
        for name, kept in (("ORVANTEX.KEY", "ORVANTEX_KEY.RCV"), ("LOGON.SCR", "LOGON_SCR.RCV"),
                           ("GOOD.BIN", "GOOD.BIN")):
            with open(t.path(names[kept]), "rb") as f:
                assert f.read() == sent[name], name


if __name__ == "__main__":
    if not shutil.which("sx"):
        print("FAIL lrzsz is missing")
        raise SystemExit(1)
    h.run(test_own_files_refused_and_others_only_on_yes, test_sender_named_files_never_take_our_names)
