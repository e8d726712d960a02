#!/usr/bin/env python3
"""File transfers end to end: orvantex in tmux dials a TCP peer on 127.0.0.1
through the virtual modem; the peer runs lrzsz's sz and rz on its side of the
connection, orvantex runs the sample ORVANTEX.PRO's ZMODEM line on the lent
port. Checks: PgDn receives a megabyte into the Download Path and PgUp sends
one from the Upload Path, both byte-identical, then two more files named by a
wildcard; afterwards the session screen, the program's directory and the
capture file are as before and text goes both ways. The programs' last bytes
(ZMODEM's "OO", XMODEM's last ACK) reach the board, so its programs end by
themselves. A program that cannot start shows its message, and a transfer the
remote aborts ends with the session going on.
"""
import fcntl
import os
import random
import shutil
import socket
import struct
import subprocess
import threading
import time

import harness as h

SAMPLE = os.path.join(h.HERE, "..", "..", "samples", "ORVANTEX.PRO")
UPLOAD_PATH, DOWNLOAD_PATH = 1275, 1340  # offsets of the paths in ORVANTEX.CNF
SIOCOUTQ = 0x5411  # bytes a socket still holds to send


class LrzszPeer:
    """A remote system on 127.0.0.1 that talks text or runs an lrzsz program
    with the connection as its standard input and output."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.conn = None
        self.received = b""
        self._accepted = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            self.conn, _ = self.sock.accept()
        except OSError:
            return
        self._accepted.set()

    def wait_call(self):
        assert self._accepted.wait(h.TIMEOUT), "the modem never connected"

    def send(self, data):
        self.conn.sendall(data)

    def wait_received(self, data, timeout=h.TIMEOUT):
        end = time.monotonic() + timeout
        while data not in self.received:
            left = end - time.monotonic()
            assert left > 0, "%r never reached the peer; got %r" % (data, self.received[-200:])
            self.conn.settimeout(min(left, 0.2))
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                continue
            assert chunk, "the connection closed"
            self.received += chunk
        self.conn.settimeout(None)

    def start(self, *args, rate=None):
        """An lrzsz program on the connection, in the peer's directory; with
        rate (bytes per second) its output is paced, so a transfer lasts."""
        log = open(os.path.join(self.workdir, "peer.log"), "ab")
        fd = self.conn.fileno()
        if rate is None:
            return subprocess.Popen(list(args), cwd=self.workdir, stdin=fd, stdout=fd, stderr=log)
        child = subprocess.Popen(list(args), cwd=self.workdir, stdin=fd, stdout=subprocess.PIPE, stderr=log)

        def pace():
            while True:
                chunk = os.read(child.stdout.fileno(), 4096)
                if not chunk:
                    return
                self.conn.sendall(chunk)
                time.sleep(len(chunk) / rate)

        threading.Thread(target=pace, daemon=True).start()
        return child

    def abort(self, child):
        """The board gives up: its sender is gone and the line says cancel."""
        child.kill()
        child.wait(5)
        self.send(b"\x18" * 8 + b"\x08" * 8)

    def close(self):
        for s in (self.conn, self.sock):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass


class TelnetBoard(LrzszPeer):
    """A board that speaks telnet, binary both ways, with an lrzsz program
    behind it: the program's output goes out with its 0xFF bytes doubled and
    as fast as TCP takes it; what comes back reaches it without the telnet
    commands."""

    NEGOTIATION = bytes([255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 251, 1])  # BINARY both ways, SGA, ECHO

    def wait_call(self):
        super().wait_call()
        self.send(self.NEGOTIATION)

    def start(self, *args, rate=None):
        log = open(os.path.join(self.workdir, "peer.log"), "ab")
        child = subprocess.Popen(list(args), cwd=self.workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=log, bufsize=0)

        def out():
            try:
                while True:
                    chunk = os.read(child.stdout.fileno(), 4096)
                    if not chunk:
                        return
                    self.conn.sendall(chunk.replace(b"\xff", b"\xff\xff"))
            except OSError:
                return

        def back():
            iac = skip = 0
            try:
                while True:
                    chunk = self.conn.recv(4096)
                    if not chunk:
                        return
                    data = bytearray()
                    for b in chunk:
                        if skip:
                            skip -= 1
                        elif iac:
                            iac = 0
                            if b == 255:
                                data.append(b)
                            elif 251 <= b <= 254:
                                skip = 1  # the option of WILL, WONT, DO, DONT
                        elif b == 255:
                            iac = 1
                        else:
                            data.append(b)
                    child.stdin.write(bytes(data))
            except OSError:
                return

        threading.Thread(target=out, daemon=True).start()
        threading.Thread(target=back, daemon=True).start()
        return child

    def hang_up(self, child):
        """The board drops the call as its system does when its program
        closes the connection: FIN behind what is still queued, and a reset
        for anything that arrives after."""
        child.kill()
        child.wait(5)
        self.conn.shutdown(socket.SHUT_RDWR)


def config(home, baud=1200):
    rec = bytearray(h.config_record(baud=baud))
    for offset, name in ((UPLOAD_PATH, "up"), (DOWNLOAD_PATH, "down")):
        path = os.path.join(home, name).encode()
        assert len(path) < 65
        rec[offset:offset + len(path)] = path
    return bytes(rec)


def session_rows(rows):
    """The session's rows without the status line (its clock moves on) and
    without the ZMODEM trailer "OO", which the sender may write after the
    receiver has ended: it comes back to the session, as it should."""
    return [r.replace("OO", "") for r in rows[:h.STATUS_ROW]]


def screen_back(term, before):
    term.wait_rows(lambda r: session_rows(r) == before and " Online " in r[h.STATUS_ROW],
                   "the session screen back")


def program_cwd(term):
    return os.readlink("/proc/%d/cwd" % term.pid)


def setup(t, extra_protocols="", autostart=False, baud=1200, board=LrzszPeer, **env):
    """The sample's protocols; without autostart its ZMODEM line waits for
    PgDn as any other."""
    os.mkdir(t.path("up"))
    os.mkdir(t.path("down"))
    with open(SAMPLE) as f:
        lines = f.read().splitlines(True)
    if not autostart:
        lines = [line for line in lines if line.strip().lower() != ".autostart"]
    t.write("ORVANTEX.PRO", "".join(lines) + extra_protocols)
    t.write("ORVANTEX.CNF", config(t.home, baud))
    peer_dir = os.path.join(t.scratch.root, "peer")
    os.mkdir(peer_dir)
    peer = board(peer_dir)
    term = t.start(**env)
    term.wait_text(h.MAIN_MENU)
    term.keys("T")
    term.wait_text("Terminal Mode")
    term.type_echoed("ATDT127.0.0.1:%d" % peer.port)
    term.keys("Enter")
    peer.wait_call()
    term.wait_text(" Online ")
    peer.send(b"Welcome to the file board\r\n")
    term.wait_text("Welcome to the file board")
    return term, peer, peer_dir


def choose_zmodem(term, key):
    term.keys(key)
    term.wait_text("Protocol")
    term.wait_text("Z - Zmodem (lrzsz)")
    term.keys("z")


def board_program_ends(child, seconds):
    """The board's program's exit code, once it ends by itself; a program
    still waiting for the last bytes of a protocol after `seconds` fails the
    test (its time-outs and retries take longer)."""
    try:
        return child.wait(seconds)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait(5)
        raise AssertionError("the board's %s never had its last bytes" % child.args[0])


def test_xmodem_last_acknowledgement():
    """The receiver's last ACK (for EOT) is the last thing it writes before it
    empties its terminal's output and ends: the board's sender must get it,
    or it counts the transfer as failed. Without it sx sends EOT again every
    10 s, ten times; a block it has to send again (about one transfer in
    forty here) costs it a few seconds, so it is given 25."""
    with h.Setup("transfers-xmodem") as t:
        term, peer, peer_dir = setup(t)
        try:
            for i in range(3):
                name = "X%d.BIN" % i
                data = os.urandom(1000 + 5000 * i)
                with open(os.path.join(peer_dir, name), "wb") as f:
                    f.write(data)
                sx = peer.start("sx", "-b", name)
                term.keys("PgDn")
                term.wait_text("M - Xmodem (lrzsz)")
                term.keys("m")
                term.wait_text("File/s to Download")
                term.keys("C-y")
                term.type_text(name)
                term.keys("Enter")
                assert board_program_ends(sx, 25) == 0, "the board's sx failed"
                term.wait_text(" Online ")
                with open(t.path("down/" + name), "rb") as f:
                    got = f.read()
                assert got[:len(data)] == data and set(got[len(data):]) <= {0x1a}, name + " differs"
                assert len(got) - len(data) < 128
        finally:
            peer.close()


def test_zmodem_both_ways():
    with h.Setup("transfers") as t:
        term, peer, peer_dir = setup(t)
        try:
            # The session is being captured; the transfers leave that as it was.
            term.keys("M-c")
            term.wait_text("Enter Capture File Name")
            term.keys("C-y")
            term.type_echoed("SESSION")
            term.keys("Enter")
            term.wait_gone("Enter Capture File Name")
            peer.send(b"Captured before\r\n")
            term.wait_text("Captured before")
            data_down = os.urandom(1 << 20)
            with open(os.path.join(peer_dir, "BOARD.BIN"), "wb") as f:
                f.write(data_down)
            # The board starts sending (its ZMODEM start shows); PgDn and the
            # ZMODEM line receive it.
            sz = peer.start("sz", "-b", "BOARD.BIN")
            term.wait_text("B00000000000000")
            before = session_rows(term.rows())
            choose_zmodem(term, "PgDn")
            assert sz.wait(30) == 0, "sz failed"
            received = h.poll_until(lambda: os.path.exists(t.path("down/BOARD.BIN")) and
                                    os.path.getsize(t.path("down/BOARD.BIN")) == len(data_down) and
                                    t.path("down/BOARD.BIN"), "the download")
            screen_back(term, before)
            with open(received, "rb") as f:
                assert f.read() == data_down, "the downloaded file differs"
            assert program_cwd(term) == t.home

            # PgUp: the board receives, the file comes from the Upload Path.
            data_up = os.urandom(1 << 20)
            with open(t.path("up/MINE.BIN"), "wb") as f:
                f.write(data_up)
            rz = peer.start("rz", "-b")
            term.wait_text("B0100000023be50")  # the board's receiver is ready
            before = session_rows(term.rows())
            choose_zmodem(term, "PgUp")
            term.wait_text("File/s to Upload")
            term.type_text("MINE.BIN")
            term.keys("Enter")
            uploaded = os.path.join(peer_dir, "MINE.BIN")

            def arrived():
                if not os.path.exists(uploaded) or os.path.getsize(uploaded) != len(data_up):
                    return False
                with open(uploaded, "rb") as f:
                    return f.read() == data_up

            h.poll_until(arrived, "the uploaded file, byte-identical", timeout=30)
            screen_back(term, before)  # our sz has had the board's last word
            # sz empties its terminal's output as it ends, right after its
            # closing "OO"; the board's rz ends only once that has come.
            assert board_program_ends(rz, 8) == 0  # rz asks again after 10 s
            assert program_cwd(term) == t.home

            # A wildcard in any letter case: both text files go in one batch.
            batch = {"NOTES.TXT": b"first\r\n" * 1000, "more.txt": b"second\r\n" * 1000}
            for name, data in batch.items():
                with open(t.path("up/" + name), "wb") as f:
                    f.write(data)
            peer.send(b"\x1b[2J")
            term.wait_gone("B0100000023be50")
            rz = peer.start("rz", "-b")
            term.wait_text("B0100000023be50")
            choose_zmodem(term, "PgUp")
            term.wait_text("File/s to Upload")
            term.keys("C-y")
            term.type_text("*.Txt")
            term.keys("Enter")

            def batch_arrived():
                for name, data in batch.items():
                    path = os.path.join(peer_dir, name)
                    if not os.path.exists(path) or os.path.getsize(path) != len(data):
                        return False
                return True

            h.poll_until(batch_arrived, "both files of the batch", timeout=30)
            for name, data in batch.items():
                with open(os.path.join(peer_dir, name), "rb") as f:
                    assert f.read() == data, name + " differs"
            term.wait_text(" Online ")
            assert board_program_ends(rz, 8) == 0

            # The session goes on, both ways.
            peer.send(b"Thanks for the upload\r\n")
            term.wait_text("Thanks for the upload")
            peer.received = b""
            term.type_text("bye")
            peer.wait_received(b"bye")

            # The capture went on: text from before and after, none of the
            # transfers' bytes (the programs had the line).
            term.keys("M-c")
            term.wait_text("Capture Options")
            term.keys("C")
            term.wait_gone("Capture Options")
            with open(t.path("SESSION.CAP"), "rb") as f:
                captured = f.read()
            assert b"Captured before" in captured and b"Thanks for the upload" in captured, captured[-300:]
            assert len(captured) < 20000, "the capture holds %d bytes" % len(captured)
        finally:
            peer.close()


def test_paced_line_board_hangs_up():
    """The modem paces the line to 2400 bps; the board's sz sends a megabyte
    as fast as TCP lets it, and the board hangs up a few seconds in. TCP held
    sz to the line speed, the modem notices the hang-up within a second or
    two, and the download and the session end within seconds, not the hour
    the megabyte would take at 240 bytes a second."""
    with h.Setup("transfers-paced") as t:
        term, peer, peer_dir = setup(t, baud=2400, board=TelnetBoard, com1="modem:pace")
        try:
            with open(os.path.join(peer_dir, "BIG.BIN"), "wb") as f:
                f.write(os.urandom(1 << 20))
            sz = peer.start("sz", "-b", "BIG.BIN")
            term.wait_text("B00000000000000")
            choose_zmodem(term, "PgDn")
            term.wait_gone(" Online ")
            # A few seconds of the transfer, then the board drops the call.
            h.holds_for(lambda: sz.poll() is None, "sz ended early", 5)
            queued = struct.unpack("i", fcntl.ioctl(peer.conn.fileno(), SIOCOUTQ, b"\0" * 4))[0]
            assert queued < 256 * 1024, "the board queued %d bytes ahead of a 2400 bps line" % queued
            peer.hang_up(sz)
            t0 = time.monotonic()
            # The carrier rule's 2.5 s, the receiver's end and a margin.
            term.wait_text(h.MAIN_MENU, timeout=10)
            print("main menu %.1f s after the hang-up, %d bytes queued at the board" %
                  (time.monotonic() - t0, queued))
        finally:
            peer.close()


def test_failures_and_an_aborted_transfer():
    broken = "\nname Missing\nhotkey N\nupload nosuchprogram %FILE\ndownload nosuchprogram\n"
    with h.Setup("transfers-bad") as t:
        term, peer, peer_dir = setup(t, broken)
        try:
            # A program that cannot start.
            term.keys("PgDn")
            term.wait_text("Protocol")
            term.keys("n")
            term.wait_text("Executable file not found!")
            term.keys("Enter")
            term.wait_gone("Executable file not found!")

            # The board starts a transfer and gives up half-way.
            with open(os.path.join(peer_dir, "BIG.BIN"), "wb") as f:
                f.write(bytes(random.choice(b"abcdefgh ") for _ in range(1 << 20)) * 4)
            sz = peer.start("sz", "-b", "BIG.BIN", rate=1 << 20)
            choose_zmodem(term, "PgDn")
            partial = t.path("down/BIG.BIN")
            h.poll_until(lambda: os.path.exists(partial) and os.path.getsize(partial) > 100000,
                         "the transfer to begin")
            peer.abort(sz)
            # What was on its way when the receiver gave up is the session's
            # now: the screen shows it, as a terminal does after an abort.
            term.wait_text(" Online ")

            # A receiver waiting for a sender that never comes: Ctrl+C stops it.
            choose_zmodem(term, "PgDn")
            term.wait_gone(" Online ")
            term.keys("C-c")
            term.wait_text(" Online ")
            # The board says so until it shows (the rest of the stream may
            # still be scrolling past).
            last = [0.0]

            def still_here():
                if time.monotonic() - last[0] > 0.5:
                    last[0] = time.monotonic()
                    peer.send(b"\r\nStill here\r\n")
                return "Still here" in term.screen() and " Online " in term.rows()[h.STATUS_ROW]

            h.poll_until(still_here, "the session after the abort", timeout=20, detail=lambda: term.screen())
            peer.received = b""
            term.type_text("ok")
            peer.wait_received(b"ok")
            assert program_cwd(term) == t.home
        finally:
            peer.close()


def proc_stat(pid):
    """State, process group and the terminal's foreground group of pid."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return fields[0], int(fields[2]), int(fields[5])


def test_terminal_keys_reach_the_protocol_program():
    """A protocol program runs in the terminal's foreground group of its own:
    Ctrl+Z and Ctrl+C typed during a transfer are its keys. Ctrl+Z never
    stops orvantex (the program is continued), Ctrl+C ends the program and
    neither orvantex nor what started it (the pane's shell, as make would
    be)."""
    with h.Setup("transfers-keys") as t:
        waiter = t.path("waiter.sh")
        with open(waiter, "w") as f:
            f.write("#!/bin/sh\necho $$ > %s.tmp && mv %s.tmp %s\nexec sleep 60\n"
                    % ((t.path("CHILD"),) * 3))
        os.chmod(waiter, 0o755)
        t.write("ORVANTEX.PRO", h.PROTOCOLS + "name Waiter\r\nhotkey W\r\nupload %s\r\ndownload %s\r\n"
                % (waiter, waiter))
        remote = t.remote()
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        conn = term.dial(remote)
        launcher = int(term.tmux("display", "-p", "-t", term.target, "#{pane_pid}").stdout.strip())
        term.keys("PgDn")
        term.wait_text("W - Waiter")
        term.keys("w")
        child = int(h.poll_until(lambda: os.path.exists(t.path("CHILD")) and open(t.path("CHILD")).read(),
                                 "the protocol program to start").strip())
        _, group, foreground = h.poll_until(
            lambda: (lambda st: st if st[1] == st[2] else None)(proc_stat(child)),
            "the protocol program to have the terminal")
        assert group != proc_stat(term.pid)[1], "the protocol program is in orvantex's group"

        term.keys("C-z")
        h.holds_for(lambda: proc_stat(term.pid)[0] != "T", "orvantex not stopped by Ctrl+Z", 0.5)
        h.poll_until(lambda: proc_stat(child)[0] != "T", "the protocol program continued")

        term.keys("C-c")
        term.wait_text(" Online ")
        assert h.process_alive(launcher), "Ctrl+C ended the shell that started orvantex"
        assert term.exit_code() is None
        assert proc_stat(term.pid)[0] != "T"
        # The keys are orvantex's again.
        term.type_text("back")
        conn.wait_received(b"back")


def test_name_prompts_and_the_remotes_text():
    """The remote's text names a file (as rb's banner does): an upload offers
    no name from it; a download offers it, highlighted, and the first
    character typed replaces it instead of being added to it."""
    with h.Setup("transfers-names") as t:
        rec = t.path("rec.sh")
        with open(rec, "w") as f:
            f.write("#!/bin/sh\nfor a; do echo \"$a\"; done >> %s\n" % t.path("ARGS"))
        os.chmod(rec, 0o755)
        t.write("ORVANTEX.PRO", "name Recorder\r\nhotkey R\r\nupload %s %%FILE\r\ndownload %s %%FILE\r\n"
                % (rec, rec))
        t.write("UP1M.BIN", b"data")
        remote = t.remote()
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        conn = term.dial(remote)
        conn.send(b"\r\nrb ready to receive RECEIVE.C\r\n")
        term.wait_text("RECEIVE.C")

        term.keys("PgUp")
        term.wait_text("R - Recorder")
        term.keys("r")
        rows = term.wait_text("File/s to Upload").split("\n")
        prompt = next(r for r in rows if "> " in r and "\u2502" not in r)
        assert "RECEIVE.C" not in prompt, prompt
        term.type_text("UP1M.BIN")
        term.keys("Enter")
        h.poll_until(lambda: os.path.exists(t.path("ARGS")), "the upload to run")
        h.poll_until(lambda: open(t.path("ARGS")).read().strip().endswith("UP1M.BIN"), "the upload's name")
        term.wait_text(" Online ")
        os.remove(t.path("ARGS"))

        term.keys("PgDn")
        term.wait_text("R - Recorder")
        term.keys("r")
        term.wait_text("File/s to Download")
        cells = term.cells()
        at = next((y, "".join(c[0] for c in row).index("> RECEIVE.C")) for y, row in enumerate(cells)
                  if "> RECEIVE.C" in "".join(c[0] for c in row))
        row = cells[at[0]]
        field = row[at[1] + 2:at[1] + 11]
        assert all(c[2] == field[0][2] for c in field) and field[0][2] != row[at[1]][2], \
            "the offered name is not highlighted: %r" % (row[at[1]:at[1] + 12],)
        term.type_text("MINE.BIN")
        term.keys("Enter")
        h.poll_until(lambda: os.path.exists(t.path("ARGS")), "the download to run")
        got = open(t.path("ARGS")).read().strip()
        assert got.endswith("/MINE.BIN") or got == "MINE.BIN", got


if __name__ == "__main__":
    if not shutil.which("sz") or not shutil.which("rz"):
        print("FAIL lrzsz is missing")
        raise SystemExit(1)
    h.run(test_zmodem_both_ways, test_xmodem_last_acknowledgement, test_failures_and_an_aborted_transfer,
          test_paced_line_board_hangs_up,
          test_terminal_keys_reach_the_protocol_program, test_name_prompts_and_the_remotes_text)
