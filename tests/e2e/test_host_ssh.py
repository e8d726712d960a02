#!/usr/bin/env python3
"""SSH callers end to end: the sample board with the virtual modem's SSH port
(modem:sshlisten=...), called by Debian's ssh client in a tmux pane of its
own, as a caller would, with a known_hosts file of the test's.

Checks: the first start makes the host key in the home, owner-only; a caller
on SSH sees the logo, registers, gets the main menu and logs off, and the
client says the connection closed; the host log holds the call. After a
restart the key file is the same and the client, now checking strictly
against what it stored, logs on again with the password. While the line is
in use a second SSH caller is told it is busy. A plain TCP client on the SSH
port (telnet bytes) is dropped and the board keeps answering. A host key the
sysop made with ssh-keygen is served as it is; the program stopped by SIGTERM
during an SSH call ends as it does without one, and the caller's connection
is closed.
"""
import os
import shlex
import shutil
import signal
import socket
import stat
import subprocess

import harness as h
import test_host as th

KEY_FILE = "ssh_host_ed25519_key"
GREETING = "S A M P L E   B O A R D"  # LOGO.HST


def ssh_board(t):
    """The sample board answering telnet and SSH; returns (sysop's
    terminal, telnet port, SSH port)."""
    for name in os.listdir(th.SAMPLES):
        shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    t.write("ORVANTEX.CNF", th.host_config(t.home))
    return start_board(t, th.free_port(), th.free_port())


def start_board(t, port, ssh_port):
    term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d,sshlisten=127.0.0.1:%d" % (port, ssh_port))
    term.wait_text(th.WAITING)
    return term, port, ssh_port


class SshCaller(th.TelnetCaller):
    """Debian's ssh in an 80x25 tmux pane, calling the board."""

    def call_ssh(self, port, known_hosts, strict="accept-new"):
        command = ("ssh -F /dev/null -o StrictHostKeyChecking=%s -o UserKnownHostsFile=%s "
                   "-o GlobalKnownHostsFile=/dev/null -o IdentitiesOnly=yes -o IdentityFile=/dev/null "
                   "-p %d caller@127.0.0.1; exec sleep 600") % (strict, shlex.quote(known_hosts), port)
        self.tmux("new-session", "-d", "-s", self.target, "-x", str(h.COLUMNS), "-y", str(h.ROWS), command)
        self.server_pid = int(self.tmux("display", "-p", "-t", self.target, "#{pid}").stdout.strip())
        return self


def ssh(t, port, n, known_hosts, strict="accept-new"):
    workdir = os.path.join(t.scratch.root, "caller%d" % n)
    os.mkdir(workdir)
    caller = SshCaller(t.home, workdir, name="caller")
    t.terminals.append(caller)
    return caller.call_ssh(port, known_hosts, strict)


def key_mode(t):
    return stat.S_IMODE(os.stat(t.path(KEY_FILE)).st_mode)


def log_off(caller, term, goodbye):
    caller.answer("g", "Log-off? Y/N:")
    caller.answer("y", "Leave a message for the Sysop? Y/N:")
    caller.answer("n", goodbye)
    caller.wait_text("Connection to 127.0.0.1 closed.")
    term.wait_text(th.WAITING)


def test_ssh_caller_registers_and_calls_again_after_a_restart():
    with h.Setup("host-ssh") as t:
        t.write("ORVANTEX.NOD", "nodes = 1\n")  # one node: a second caller hears busy
        term, port, ssh_port = ssh_board(t)
        assert key_mode(t) == 0o600, oct(key_mode(t))
        with open(t.path(KEY_FILE), "rb") as f:
            key = f.read()
        known_hosts = os.path.join(t.scratch.root, "known_hosts")

        c1 = ssh(t, ssh_port, 1, known_hosts)
        c1.wait_text(GREETING)
        c1.wait_text(th.NAME_PROMPT)
        term.wait_text(th.NAME_PROMPT)
        c1.answer("Sue Shell", "Is that correct? Y/N:")
        c1.answer("y", "Are you a new user? Y/N:")
        c1.answer("y", "Enter the Password you wish to use:")
        c1.answer("Ssh4321", "Correct? Y/N:")
        assert "Ssh4321" not in c1.screen() and "Ssh4321" not in term.screen()
        c1.answer("y", "Do you want ANSI colour displays? Y/N:")
        c1.answer("n", "welcome as a new user")
        c1.wait_text(th.MAIN_PROMPT)
        term.wait_status("Sue Shell")

        # Meanwhile a second SSH caller hears that the line is busy.
        busy = ssh(t, ssh_port, 2, known_hosts)
        busy.wait_text("The line is busy. Please call again later.")
        busy.wait_text("Connection to 127.0.0.1 closed.")
        assert "Sue Shell" in term.status_line()

        log_off(c1, term, "Thank you for calling Sue - Goodbye.")
        with open(t.path("HOST.LOG")) as f:
            log = f.read()
        assert log.count("SUE SHELL") == 1 and log.count(" - GOODBYE") == 1, log

        # The sysop leaves host mode and the program.
        term.keys("E")
        term.wait_text(h.MAIN_MENU)
        term.keys("Escape")
        term.wait_text("EXIT?")
        term.keys("y")
        assert term.wait_exit() == 0

        # The next start serves the same key: the client, now strict, agrees.
        term, port, ssh_port = start_board(t, port, ssh_port)
        with open(t.path(KEY_FILE), "rb") as f:
            assert f.read() == key
        assert key_mode(t) == 0o600
        c3 = ssh(t, ssh_port, 3, known_hosts, strict="yes")
        c3.wait_text(th.NAME_PROMPT)
        c3.answer("sue shell", "Password:")
        c3.answer("ssh4321", "You last called on")
        c3.wait_text(th.MAIN_PROMPT)
        assert "IDENTIFICATION HAS CHANGED" not in c3.screen()
        log_off(c3, term, "Goodbye.")


def test_telnet_bytes_on_the_ssh_port_are_dropped():
    with h.Setup("host-ssh-noise") as t:
        term, port, ssh_port = ssh_board(t)
        s = socket.create_connection(("127.0.0.1", ssh_port), timeout=h.TIMEOUT)
        conn = h.Connection(s)
        conn.send(b"\xff\xfb\x18\xff\xfd\x01hello\r\n")
        conn.wait_closed("the board to drop a caller who does not speak SSH")
        term.wait_text(th.WAITING)
        # The board still answers, on both ports.
        c = th.telnet(t, port, 1)
        c.wait_text(th.NAME_PROMPT)
        c.keys("C-]")
        c.wait_text("telnet>")
        c.type_text("close")
        c.keys("Enter")
        term.wait_text(th.WAITING)
        c2 = ssh(t, ssh_port, 2, os.path.join(t.scratch.root, "known_hosts"))
        c2.wait_text(th.NAME_PROMPT)


def test_sigterm_during_an_ssh_call_ends_the_program_cleanly():
    with h.Setup("host-ssh-term") as t:
        # The sysop's own key, made by OpenSSH's ssh-keygen: it is served as it is.
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", t.path(KEY_FILE)], check=True)
        with open(t.path(KEY_FILE), "rb") as f:
            key = f.read()
        with open(t.path(KEY_FILE + ".pub")) as f:
            public = f.read().split()[1]
        known_hosts = os.path.join(t.scratch.root, "known_hosts")
        term, port, ssh_port = ssh_board(t)
        with open(known_hosts, "w") as f:
            f.write("[127.0.0.1]:%d ssh-ed25519 %s\n" % (ssh_port, public))
        c = ssh(t, ssh_port, 1, known_hosts, strict="yes")
        c.wait_text(th.NAME_PROMPT)
        c.answer("Pat Probe", "Is that correct? Y/N:")
        # A caller idle at a prompt for a while: the call's thread is asleep.
        c.stays(lambda s: "Is that correct? Y/N:" in s, "the caller at the prompt", 1)
        os.kill(term.pid, signal.SIGTERM)
        assert term.wait_exit() == 128 + signal.SIGTERM  # the program's own end on SIGTERM, not a crash
        term.assert_terminal_restored()
        c.wait_text("Connection to 127.0.0.1 closed.")
        with open(t.path(KEY_FILE), "rb") as f:
            assert f.read() == key


if __name__ == "__main__":
    h.run(test_ssh_caller_registers_and_calls_again_after_a_restart, test_telnet_bytes_on_the_ssh_port_are_dropped,
          test_sigterm_during_an_ssh_call_ends_the_program_cleanly)
