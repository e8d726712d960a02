#!/usr/bin/env python3
"""What a download may write, end to end: the real orvantex in tmux with the
sample ORVANTEX.PRO calls a TCP server of this test whose call is a board
that names the program's macro file in its text and then sends by XMODEM
(lrzsz's sx); PgDn runs the real ktr. Downloads land in the home (the
factory Download Path). The macro file is not offered as the name and is
refused when typed; an existing file of the user's is replaced only on Yes,
and ktr does not ask a second time.
"""
import os
import shutil

import harness as h
from test_ktr_session import SAMPLE_PRO, XmodemPeer, call, ktr_codes, ktr_that_tells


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


if __name__ == "__main__":
    if not shutil.which("sx"):
        print("FAIL lrzsz is missing")
        raise SystemExit(1)
    h.run(test_own_files_refused_and_others_only_on_yes)
