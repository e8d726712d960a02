#!/usr/bin/env python3
"""SSH throughput: 20 MB of plain text from Debian's sshd on 127.0.0.1 (a
ForceCommand that prints it) into an 80x25 tmux pane, interleaved, five
times each:

  orvantex   COM1 on the virtual modem, ATDT ssh://user@127.0.0.1:port
  ssh        OpenSSH's client with a pty (-tt), in the same geometry

Both use the same key and a known host key. The board says READY and sends
the text when a line comes; each run counts from that Enter until the end
mark shows on the screen: the line's throughput into the terminal, without
the set-up (the key exchange and log-on take under 0.1 s; Terminal Mode's
session start waits a second by design, which the client has no
counterpart of). Printed: min / median / max
MB/s, CPU seconds per MB of the receiving program, and the median ratio.

Usage: bench_ssh.py BUILD_DIR [--mb N] [--reps N]
"""
import os
import shlex
import shutil
import statistics
import sys
import tempfile
import time

import harness as h
from bench_session import DATA, MARK, MB, REPS, pane, wait_mark
from test_ssh_lines import Sshd, dial, keygen, user


def timed(term, pid):
    """Seconds from the Enter that starts the text to the end mark on the
    screen, and the CPU seconds `pid` used meanwhile."""
    term.wait_text("READY", timeout=30)
    cpu0, t0 = h.cpu_seconds(pid), time.monotonic()
    term.keys("Enter")
    wait_mark(term)
    return time.monotonic() - t0, h.cpu_seconds(pid) - cpu0


def run_orvantex(sshd, key, known):
    with h.Setup("bench-ssh") as t:
        t.write("ORVANTEX.PRO")
        # No connection alarm: its tones hold the session's start by 0.6 s.
        t.write("ORVANTEX.CNF", h.config_record(alarm=False))
        os.mkdir(os.path.join(t.home, ".ssh"), 0o700)
        shutil.copy(key, os.path.join(t.home, ".ssh", "id_ed25519"))
        shutil.copy(known, t.path("known_hosts"))
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("T")
        term.wait_text("Terminal Mode")
        dial(term, "ssh://%s@127.0.0.1:%d" % (user(), sshd.port))
        return timed(term, term.pid)


def run_ssh(sshd, key, known):
    cmd = "ssh -F /dev/null -tt -p %d -i %s -o IdentitiesOnly=yes -o BatchMode=yes " \
          "-o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes %s@127.0.0.1" % (
              sshd.port, shlex.quote(key), shlex.quote(known), user())
    scratch, term, pid = pane("bench-ssh-client", cmd)
    try:
        return timed(term, pid)
    finally:
        term.close()
        scratch.remove()


def main():
    if not os.path.exists("/usr/sbin/sshd") or not shutil.which("ssh"):
        print("bench_ssh: needs openssh-server and openssh-client (make test installs them)")
        return 1
    work = tempfile.mkdtemp(prefix="orvx-bench-ssh-")
    data = os.path.join(work, "data.txt")
    with open(data, "wb") as f:
        f.write(DATA)
    key = os.path.join(work, "id_ed25519")
    keygen(key)
    # The session stays up after the text, as a board would: the mark is
    # read on a live screen.
    sshd = Sshd(key + ".pub", command="sh -c 'echo READY; read x; cat %s; sleep 60'" % data)
    try:
        known = os.path.join(work, "known_hosts")
        with open(sshd.host_key + ".pub") as f:
            with open(known, "w") as k:
                k.write("[127.0.0.1]:%d %s\n" % (sshd.port, " ".join(f.read().split()[:2])))
        runs = [("orvantex (ssh://)", run_orvantex), ("OpenSSH ssh -tt", run_ssh)]
        results = {name: [] for name, _ in runs}
        for _ in range(REPS):
            for name, run in runs:  # interleaved: a noisy moment hits both
                results[name].append(run(sshd, key, known))
    finally:
        sshd.close()
        shutil.rmtree(work, ignore_errors=True)
    mb = len(DATA) / 1e6
    print("%d MB over SSH into an 80x25 tmux pane, %d runs each" % (MB, REPS))
    print("%-22s %8s %8s %8s   %s" % ("", "min", "median", "max", "MB/s; CPU s/MB median"))
    med = {}
    for name, _ in runs:
        rates = sorted(mb / wall for wall, _ in results[name])
        cpu = statistics.median(c / mb for _, c in results[name])
        med[name] = statistics.median(rates)
        print("%-22s %8.1f %8.1f %8.1f   %.4f" % (name, rates[0], med[name], rates[-1], cpu))
    ratio = med["orvantex (ssh://)"] / med["OpenSSH ssh -tt"]
    print("median ratio orvantex/ssh: %.2f" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main())
