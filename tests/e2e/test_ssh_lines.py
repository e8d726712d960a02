#!/usr/bin/env python3
"""SSH and rlogin lines end to end: the real orvantex in tmux dials, through
the built-in virtual modem, Debian's OpenSSH server started here on
127.0.0.1 (a free port, a throwaway host key, a config of its own, the
current user let in by a key of this test, a ForceCommand playing a small
board), an rlogin server of this test, and servers that misbehave.

OpenSSH's server cannot check a password here without an account made for
it, so the password cases call a small libssh server of the tests
(tests/helpers/ssh_password_server).

Checks: an unknown host key is shown by its SHA256 fingerprint and, once
accepted, remembered (the next call asks nothing); a refused key writes
nothing; a changed key refuses the call; a key held only by the agent logs
on; the pty has the terminal type and
size; bytes 80h-FFh arrive whole; Alt+H ends the call; from the directory a
changed key's reason is on the Last attempt line, Y answers an unknown key
and the entry's password logs on; from Terminal Mode a user name and a
password are asked, the password never shown (and sent as typed, "|" and
"~" too); a server killed in
mid-session gives NO CARRIER and the modem goes on; rlogin sends its
handshake and then passes bytes raw; a ZMODEM download through the sample
ORVANTEX.PRO's line over SSH arrives whole; a server that closes in the key
exchange, one with a wrong banner and one that stalls each end in a reason
line and NO CARRIER (or NO ANSWER) within the dial time.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import harness as h
from test_dialling import config, entry
import test_transfers

SSHD = "/usr/sbin/sshd"

BOARD = r'''
import os, sys, termios, tty
tty.setraw(0)
rows, cols = termios.tcgetwinsize(0) if hasattr(termios, "tcgetwinsize") else (0, 0)
os.write(1, b"WELCOME TO THE TEST BOARD\r\nTERM=%s SIZE=%dx%d\r\nART=\xb0\xb1\xb2\xdb\r\n"
         % (os.environ.get("TERM", "").encode(), cols, rows))
while True:
    d = os.read(0, 4096)
    if not d or b"\x04" in d:
        break
    os.write(1, b"[" + d.hex().encode() + b"]")
'''


def keygen(path, kind="ed25519"):
    subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", "test", "-f", path], check=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Sshd:
    """Debian's sshd on 127.0.0.1, in the foreground, for this test only.
    As root, sshd wants /run/sshd: it gets one in a mount namespace of its
    own, so nothing of the machine's changes."""

    def __init__(self, client_pub, host_key_kind="ed25519", extra=(), command=None):
        self.extra = list(extra)
        self.dir = tempfile.mkdtemp(prefix="orvx-sshd-")
        self.host_key = os.path.join(self.dir, "host_key")
        keygen(self.host_key, host_key_kind)
        shutil.copy(client_pub, os.path.join(self.dir, "authorized_keys"))
        with open(os.path.join(self.dir, "board.py"), "w") as f:
            f.write(BOARD)
        self.command = command or "python3 " + os.path.join(self.dir, "board.py")
        self.log = os.path.join(self.dir, "sshd.log")
        self.proc = None
        for _ in range(5):  # the port may be taken between choosing and binding
            self.port = free_port()
            self._start()
            if self._ready():
                return
            self.stop()
        raise AssertionError("sshd did not start: " + open(self.log).read())

    def _start(self):
        cfg = os.path.join(self.dir, "sshd_config")
        with open(cfg, "w") as f:
            f.write("\n".join([
                "Port %d" % self.port, "ListenAddress 127.0.0.1", "HostKey " + self.host_key,
                "PidFile none", "AuthorizedKeysFile " + os.path.join(self.dir, "authorized_keys"),
                "StrictModes no", "UsePAM no", "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "PermitRootLogin prohibit-password",
                "ForceCommand " + self.command,
                "LogLevel ERROR"] + self.extra + [""]))
        cmd = [SSHD, "-D", "-e", "-f", cfg]
        if os.getuid() == 0 and not os.path.isdir("/run/sshd"):
            cmd = ["unshare", "-m", "sh", "-c",
                   "mount -t tmpfs none /run && mkdir /run/sshd && exec \"$@\"", "sh"] + cmd
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"),
                                     start_new_session=True)

    def _ready(self):
        def banner():
            if self.proc.poll() is not None:
                return True
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    return s.recv(64).startswith(b"SSH-2.0")
            except OSError:
                return False
        h.poll_until(banner, "sshd to answer")
        return self.proc.poll() is None

    def kill_sessions(self):
        """Kills every sshd of this test: the listener and, found by their
        parents (each session is a process group of its own), its sessions."""
        def children(pid):
            out = []
            for name in os.listdir("/proc"):
                if name.isdigit():
                    try:
                        with open("/proc/%s/stat" % name) as f:
                            if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                                out.append(int(name))
                    except (OSError, ValueError, IndexError):
                        pass
            return out
        pids, todo = [], [self.proc.pid]
        while todo:
            p = todo.pop()
            pids.append(p)
            todo += children(p)
        for p in reversed(pids):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        self.proc.wait()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait()

    def close(self):
        self.stop()
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)


def client_key(t):
    ssh = os.path.join(t.home, ".ssh")
    os.mkdir(ssh, 0o700)
    keygen(os.path.join(ssh, "id_ed25519"))
    return os.path.join(ssh, "id_ed25519.pub")


def terminal_mode(t):
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    term = t.start()
    term.wait_text(h.MAIN_MENU)
    term.keys("T")
    term.wait_text("Terminal Mode")
    return term


def dial(term, address):
    term.type_echoed("ATDT" + address)
    term.keys("Enter")


def user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


def echoed(s):
    """The bytes the board echoed, in hex, however its reads split them."""
    return "".join(re.findall(r"\[([0-9a-f]+)\]", s))


def host_key_fingerprint(sshd):
    out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", sshd.host_key + ".pub"],
                         check=True, capture_output=True, text=True).stdout
    return out.split()[1]


def test_unknown_key_accepted_remembered_and_session():
    with h.Setup("ssh") as t:
        sshd = Sshd(client_key(t))
        try:
            term = terminal_mode(t)
            known = t.path("known_hosts")
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            term.wait_text("(y/N)?")
            assert host_key_fingerprint(sshd) in term.screen(), term.screen()
            term.keys("y", "Enter")
            term.wait_text("WELCOME TO THE TEST BOARD")
            s = term.wait_text("SIZE=80x24")
            assert "TERM=ansi-bbs" in s, s
            assert "ART=\u2591\u2592\u2593\u2588" in s, s
            with open(known) as f:
                line = f.read()
            assert line.startswith("[127.0.0.1]:%d ssh-ed25519 " % sshd.port), line
            term.type_text("hi")
            term.wait_for(lambda s: echoed(s) == "6869", "the board's echo")
            term.hang_up()
            # The key is known now: no question, straight on line.
            term.keys("T")
            term.wait_text("Terminal Mode")
            term.type_echoed("ATZ")
            term.keys("Enter")
            term.wait_text("OK")
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            s = term.wait_for(lambda s: "WELCOME TO THE TEST BOARD" in s or "(y/N)?" in s, "the second log-on")
            assert "(y/N)?" not in s, s
        finally:
            sshd.close()


def test_refused_and_changed_keys():
    with h.Setup("ssh") as t:
        sshd = Sshd(client_key(t))
        try:
            term = terminal_mode(t)
            known = t.path("known_hosts")
            # No (the default, any key but Y) writes nothing.
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            term.wait_text("(y/N)?")
            term.keys("Enter")
            term.wait_text("SSH: host key not accepted")
            term.wait_text("NO CARRIER")
            assert not os.path.exists(known)
            # Another key stored for this host and port: refused.
            other = os.path.join(t.home, "other")
            keygen(other)
            with open(other + ".pub") as f:
                stored = "[127.0.0.1]:%d %s\n" % (sshd.port, " ".join(f.read().split()[:2]))
            with open(known, "w") as f:
                f.write(stored)
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            s = term.wait_text("SSH: HOST KEY CHANGED - call refused")
            s = term.wait_for(lambda s: s.count("NO CARRIER") == 2, "NO CARRIER")
            assert "WELCOME" not in s and s.count("(y/N)?") == 1, s
            with open(known) as f:
                assert f.read() == stored
        finally:
            sshd.close()


def test_key_from_the_agent():
    """A key only the agent holds (none in ~/.ssh) logs on."""
    with h.Setup("sshagent") as t:
        keys = tempfile.mkdtemp(prefix="orvx-sshagent-")
        key = os.path.join(keys, "agent_key")
        keygen(key)
        sock = os.path.join(keys, "agent.sock")
        agent = subprocess.Popen(["ssh-agent", "-D", "-a", sock], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        sshd = Sshd(key + ".pub")
        try:
            h.poll_until(lambda: os.path.exists(sock), "the agent's socket")
            subprocess.run(["ssh-add", "-q", key], env={"SSH_AUTH_SOCK": sock, "PATH": os.environ["PATH"]},
                           check=True, stderr=subprocess.DEVNULL)
            t.write("ORVANTEX.PRO", h.PROTOCOLS)
            term = t.start(SSH_AUTH_SOCK=sock)
            term.wait_text(h.MAIN_MENU)
            term.keys("T")
            term.wait_text("Terminal Mode")
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            term.wait_text("(y/N)?")
            term.keys("y", "Enter")
            term.wait_text("WELCOME TO THE TEST BOARD")
        finally:
            sshd.close()
            agent.kill()
            agent.wait()
            shutil.rmtree(keys, ignore_errors=True)


def test_server_killed_mid_session():
    with h.Setup("ssh") as t:
        sshd = Sshd(client_key(t))
        try:
            term = terminal_mode(t)
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            term.wait_text("(y/N)?")
            term.keys("y", "Enter")
            term.wait_text("WELCOME TO THE TEST BOARD")
            sshd.kill_sessions()
            # Carrier lost: the session ends, back to the main menu.
            term.wait_text(h.MAIN_MENU)
            term.keys("T")
            term.wait_text("Terminal Mode")
            term.type_echoed("ATI")
            term.keys("Enter")
            term.wait_for(lambda s: "OK" in s.split("ATI")[-1], "the modem to answer")
            assert h.process_alive(term.pid)
        finally:
            sshd.close()


def test_directory_calls():
    """From the dialling directory: a changed key's refusal on the Last
    attempt line, then the next entry's unknown key accepted with Y on the
    dialling screen, into a session with the entry's terminal type."""
    with h.Setup("sshdir") as t:
        sshd = Sshd(client_key(t))
        try:
            t.write("ORVANTEX.PRO", h.PROTOCOLS)
            t.write("ORVANTEX.CNF", config())
            t.write("PHONE.BOOK", "5551 ssh://%s@127.0.0.1:%d\n5552 ssh://%s@localhost:%d\n"
                    % (user(), sshd.port, user(), sshd.port))
            other = os.path.join(t.home, "other")
            keygen(other)
            with open(other + ".pub") as f:
                t.write("known_hosts", "[127.0.0.1]:%d %s\n" % (sshd.port, " ".join(f.read().split()[:2])))
            t.write("ORVANTEX.DIR", entry("Changed Key", "5551") + entry("Plain Board", "5552", terminal=h.TELETYPE))
            term = t.start()
            term.wait_text(h.MAIN_MENU)
            term.keys("Enter")
            term.wait_text("Changed Key")
            term.keys("Q")
            term.wait_text("Queue")
            term.type_text("1, 2")
            term.keys("Enter")
            term.wait_rows(lambda r: any("Last attempt" in x and "SSH: HOST KEY CHANGED" in x for x in r),
                           "the refusal on the Last attempt line")
            term.wait_text("(Y/N)?")
            term.keys("Y")
            s = term.wait_text("WELCOME TO THE TEST BOARD")
            assert "TERM=dumb" in s, s
            with open(t.path("known_hosts")) as f:
                assert "[localhost]:%d ssh-ed25519 " % sshd.port in f.read()
        finally:
            sshd.close()


def test_zmodem_download_over_ssh():
    """The board sends a file with lrzsz's sz as soon as the call is up;
    the sample ORVANTEX.PRO's ZMODEM line starts by itself (the port lent
    as for telnet) and receives it whole."""
    with h.Setup("sshzmodem") as t:
        os.mkdir(t.path("up"))
        os.mkdir(t.path("down"))
        with open(test_transfers.SAMPLE) as f:
            t.write("ORVANTEX.PRO", f.read())
        t.write("ORVANTEX.CNF", test_transfers.config(t.home))
        files = tempfile.mkdtemp(prefix="orvx-sshfiles-")
        data = os.urandom(1 << 20)
        with open(os.path.join(files, "BOARD.BIN"), "wb") as f:
            f.write(data)
        sshd = Sshd(client_key(t), command="cd %s && exec sz -b BOARD.BIN" % files)
        try:
            term = t.start()
            term.wait_text(h.MAIN_MENU)
            term.keys("T")
            term.wait_text("Terminal Mode")
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            term.wait_text("(y/N)?")
            term.keys("y", "Enter")
            got = t.path("down/BOARD.BIN")
            h.poll_until(lambda: os.path.exists(got) and os.path.getsize(got) == len(data), "the download",
                         timeout=60)
            # sz ends, and with it the session: the carrier drops.
            term.wait_text(h.MAIN_MENU, timeout=30)
            with open(got, "rb") as f:
                assert f.read() == data, "the downloaded file differs"
        finally:
            sshd.close()
            shutil.rmtree(files, ignore_errors=True)


class PasswordServer:
    """The test's own SSH server (tests/helpers/ssh_password_server): it
    checks a password, which OpenSSH's cannot do here without an account
    made for it."""

    def __init__(self, user, password):
        self.dir = tempfile.mkdtemp(prefix="orvx-sshpw-")
        key = os.path.join(self.dir, "host_key")
        keygen(key)
        self.log = os.path.join(self.dir, "log")
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([os.path.join(h.build_dir(), "tests", "ssh_password_server"), key, port_file,
                                      self.log, user, password], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        h.poll_until(lambda: os.path.exists(port_file) or self.proc.poll() is not None, "the server's port")
        with open(port_file) as f:
            self.port = int(f.read())

    def lines(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def test_password_from_the_prompt_never_shown():
    server = PasswordServer("guest", "s3cr|t~x")
    try:
        with h.Setup("sshpw") as t:
            term = terminal_mode(t)
            # No user in the address: asked. No keys in ~/.ssh: a password.
            dial(term, "ssh://127.0.0.1:%d" % server.port)
            term.wait_text("(y/N)?")
            term.keys("y", "Enter")
            term.wait_text("Login name:")
            term.type_echoed("guest")
            term.keys("Enter")
            term.wait_text("Password:")
            term.type_text("wrong")
            term.keys("Enter")
            term.wait_text("SSH: password refused")
            assert "wrong" not in term.screen(), term.screen()
            assert server.lines() == ["password BAD"], server.lines()
            dial(term, "ssh://guest@127.0.0.1:%d" % server.port)
            term.wait_for(lambda s: s.count("Password:") == 2, "the password prompt again")
            term.type_text("s3cr|t~x")
            assert "s3cr" not in term.screen(), term.screen()
            term.keys("Enter")
            term.wait_text("PASSWORD BOARD")
            assert server.lines()[1:] == ["password OK", "pty ansi-bbs 80x24"], server.lines()
    finally:
        server.close()


def test_password_from_the_directory():
    server = PasswordServer("guest", "dirpass")
    try:
        with h.Setup("sshpwdir") as t:
            t.write("ORVANTEX.PRO", h.PROTOCOLS)
            t.write("ORVANTEX.CNF", config())
            t.write("PHONE.BOOK", "5553 ssh://guest@127.0.0.1:%d\n" % server.port)
            rec = bytearray(entry("Password Board", "5553"))
            rec[47:47 + len("dirpass")] = b"dirpass"
            t.write("ORVANTEX.DIR", bytes(rec))
            term = t.start()
            term.wait_text(h.MAIN_MENU)
            term.keys("Enter")
            term.wait_text("Password Board")
            term.keys("D")
            term.wait_text("(Y/N)?")
            term.keys("Y")
            term.wait_text("PASSWORD BOARD")
            assert server.lines() == ["password OK", "pty ansi-bbs 80x24"], server.lines()
    finally:
        server.close()


class Server:
    """A TCP server on 127.0.0.1 running `serve(conn)` for each call."""

    def __init__(self, serve):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.serve = serve
        self.conns = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(c)
            threading.Thread(target=self._one, args=(c,), daemon=True).start()

    def _one(self, c):
        try:
            self.serve(c)
        except OSError:
            pass

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()


def test_rlogin_handshake_and_raw_bytes():
    got = {}

    def serve(c):
        data = b""
        while data.count(b"\0") < 4:
            more = c.recv(256)
            if not more:
                return
            data += more
        got["handshake"] = data
        c.sendall(b"\0WELCOME RLOGIN\r\nART=\xb0\xb1\xff\xdb\r\n")
        while True:
            d = c.recv(256)
            if not d:
                return
            c.sendall(b"[" + d.hex().encode() + b"]")

    server = Server(serve)
    try:
        with h.Setup("rlogin") as t:
            term = terminal_mode(t)
            dial(term, "rlogin://sysop@127.0.0.1:%d" % server.port)
            term.wait_text("WELCOME RLOGIN")
            term.wait_text("ART=\u2591\u2592\u00a0\u2588")
            fields = got["handshake"].split(b"\0")
            assert fields[0] == b"" and fields[1] == user().encode() and fields[2] == b"sysop", fields
            assert fields[3].startswith(b"ansi-bbs/"), fields
            # An 0xFF (CP437's no-break space) goes out as it is: no telnet doubling.
            term.type_text("\u00a0")
            term.wait_for(lambda s: echoed(s) == "ff", "the 0xFF echoed")
            term.type_text("\u00e9")
            term.wait_for(lambda s: echoed(s) == "ff82", "the 0x82 echoed")
    finally:
        server.close()


def test_bad_servers_give_a_reason():
    cases = [
        ("closes in the key exchange", lambda c: (c.sendall(b"SSH-2.0-Test\r\n"), c.recv(4096), c.close()),
         "SSH: closed during key exchange"),
        ("wrong banner", lambda c: (c.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n"), c.recv(4096), c.close()),
         "SSH: not an SSH server"),
    ]
    with h.Setup("sshbad") as t:
        term = terminal_mode(t)
        for n, (what, serve, reason) in enumerate(cases, 1):
            server = Server(serve)
            try:
                dial(term, "ssh://u@127.0.0.1:%d" % server.port)
                term.wait_for(lambda s: reason in s and s.count("NO CARRIER") == n, what)
            finally:
                server.close()
        # Log-on only by a method we do not have.
        sshd = Sshd(client_key(t), extra=["HostbasedAuthentication yes", "AuthenticationMethods hostbased"])
        try:
            dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
            term.wait_text("(y/N)?")
            term.keys("y", "Enter")
            term.wait_for(lambda s: "SSH: no log-on method in common" in s and s.count("NO CARRIER") == 3,
                          "no method in common")
        finally:
            sshd.close()
        # A server that accepts and says nothing: the dial time (S7) ends it.
        held = []
        server = Server(lambda c: held.append(c))
        try:
            term.type_echoed("ATS7=3")
            term.keys("Enter")
            term.wait_for(lambda s: "OK" in s.split("ATS7=3")[-1], "S7 set")
            t0 = time.monotonic()
            dial(term, "ssh://u@127.0.0.1:%d" % server.port)
            term.wait_text("SSH: no answer within the dial time")
            term.wait_text("NO ANSWER")
            assert time.monotonic() - t0 < 8
        finally:
            server.close()


if __name__ == "__main__":
    h.run(test_unknown_key_accepted_remembered_and_session, test_refused_and_changed_keys, test_directory_calls,
          test_password_from_the_prompt_never_shown, test_password_from_the_directory,
          test_key_from_the_agent, test_server_killed_mid_session, test_zmodem_download_over_ssh, test_rlogin_handshake_and_raw_bytes, test_bad_servers_give_a_reason)
