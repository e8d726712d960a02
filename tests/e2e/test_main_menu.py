#!/usr/bin/env python3
"""The main menu end to end: the real orvantex in a real terminal (tmux).

Checks: the WARNING window when ORVANTEX.PRO is missing; the framed, titled
MAIN MENU with the help line of the highlighted item; a move changes the help
line; Alt+O shows the on-line options; an empty macro key does nothing;
Ctrl+C is a key, not the end; Esc -> "EXIT?" -> Yes ends with exit code
0 and the terminal as it was found; SIGTERM also restores the terminal;
COMSPEC= (set but empty) prints its message and exits 1 without drawing;
--help and --version.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PROGRAM = os.path.join(BUILD, "orvantex")
SOCKET = "orvx-mainmenu-%d" % os.getpid()
NAME = "main"

TITLE = "\u258cMAIN MENU\u2590"  # the half-block brackets DDh and DEh
NO_COMSPEC = 'Error - "COMSPEC=" not found in the environment!'


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null"] + list(args), check=check,
                          capture_output=True, text=True)


def screen():
    return tmux("capture-pane", "-p", "-t", NAME).stdout


def keys(*k):
    tmux("send-keys", "-t", NAME, *k)


def wait_for(pred, what, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        s = screen()
        if pred(s):
            return s
        time.sleep(0.03)
    raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, screen()))


def wait_text(text, timeout=10.0):
    return wait_for(lambda s: text in s, repr(text), timeout)


def wait_file(path, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and open(path).read().endswith("\n"):
            return open(path).read()
        time.sleep(0.03)
    raise AssertionError("timed out waiting for %s; screen:\n%s" % (path, screen()))


def start(home, env=""):
    """Runs orvantex in a fresh tmux server; the shell records the terminal
    settings before and after, and the exit code."""
    script = ("cd %s; stty -g > before; %s %s; echo $? > rc; stty -g > after; "
              "sleep 60") % (home, env, PROGRAM)
    tmux("kill-server", check=False)
    for _ in range(100):  # the old server may still be going away
        r = tmux("new-session", "-d", "-s", NAME, "-x", "80", "-y", "25",
                 "-e", "LANG=C.UTF-8", "sh", "-c", script, check=False)
        if r.returncode == 0:
            break
        time.sleep(0.05)
    else:
        raise AssertionError("tmux did not start: " + r.stderr)
    tmux("set", "-g", "status", "off")


def child_pid():
    pane = tmux("display", "-p", "-t", NAME, "#{pane_pid}").stdout.strip()
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", pane], capture_output=True, text=True).stdout
    for line in out.split("\n"):
        parts = line.split()
        if len(parts) == 2 and parts[1] == "orvantex":
            return int(parts[0])
    raise AssertionError("orvantex is not running")


def check_restored(home):
    assert open(os.path.join(home, "before")).read() == open(os.path.join(home, "after")).read(), \
        "terminal settings not restored"
    assert tmux("display", "-p", "-t", NAME, "#{cursor_flag}").stdout.strip() == "1", "cursor left hidden"
    assert tmux("display", "-p", "-t", NAME, "#{alternate_on}").stdout.strip() == "0", \
        "still on the program's screen"


def test_menu_and_exit(home):
    start(home)
    s = wait_text("WARNING")
    assert 'The file "ORVANTEX.PRO" was not found' in s, s
    keys("x")
    s = wait_text("Access the dialling directory.")
    assert TITLE in s, s
    lines = s.split("\n")
    title_row = next(i for i, l in enumerate(lines) if TITLE in l)
    assert title_row == 4, "the menu window's frame is on row 5: %d\n%s" % (title_row + 1, s)
    for item in ("Dial", "Editor", "Shell", "Configure", "Terminal", "View", "Keyboard", "Flash-back",
                 "Host", "Utilities", "Quit"):
        assert item in s, item
    help_row = next(i for i, l in enumerate(lines) if "Access the dialling directory." in l)
    assert help_row == 19, "help line on the window's bottom line (row 20): %d" % (help_row + 1)

    keys("Down")
    s = wait_text("Run the editor.")
    assert "Access the dialling directory." not in s, s
    keys("Up", "Up")  # wraps from Dial to Quit
    wait_text("Terminate the session and exit to DOS.")

    # Alt+O goes through the main key filter here too: the on-line options.
    keys("M-o")
    wait_text("Options Available When On-line")
    keys("x")
    wait_for(lambda s: "Options Available" not in s and "Terminate the session" in s, "the menu again")
    # A macro key with an empty slot is swallowed: the menu stays as it is.
    keys("C-F3")
    time.sleep(0.2)
    assert "Terminate the session and exit to DOS." in screen()

    keys("C-c")  # a key, not a signal
    time.sleep(0.3)
    assert not os.path.exists(os.path.join(home, "rc")), "Ctrl+C ended the program"

    keys("Escape")
    wait_text("EXIT?")
    keys("n")
    wait_for(lambda s: "EXIT?" not in s, "the question to go")
    keys("Escape")
    wait_text("EXIT?")
    keys("y")
    rc = wait_file(os.path.join(home, "rc"))
    assert rc.strip() == "0", "exit code %r" % rc
    wait_file(os.path.join(home, "after"))
    check_restored(home)


def test_sigterm_restores(home):
    for f in ("rc", "before", "after"):
        if os.path.exists(os.path.join(home, f)):
            os.remove(os.path.join(home, f))
    open(os.path.join(home, "ORVANTEX.PRO"), "w").write("")
    start(home)
    s = wait_text(TITLE)
    assert "WARNING" not in s, "no warning when ORVANTEX.PRO is there"
    os.kill(child_pid(), 15)
    rc = wait_file(os.path.join(home, "rc"))
    assert rc.strip() != "0", "SIGTERM is not a normal end"
    wait_file(os.path.join(home, "after"))
    check_restored(home)


def test_empty_comspec(home):
    env = dict(os.environ, COMSPEC="")
    r = subprocess.run([PROGRAM], env=env, cwd=home, capture_output=True, text=True, timeout=10)
    assert r.returncode == 1, r.returncode
    assert r.stdout == NO_COMSPEC + "\n", repr(r.stdout)
    # Also in a terminal: nothing but the message appears.
    start(home, "COMSPEC=")
    rc = wait_file(os.path.join(home, "rc"))
    assert rc.strip() == "1", rc
    assert NO_COMSPEC in screen()
    check_restored(home)


def test_help_and_version(home):
    for arg, want in (("--help", "Usage: orvantex"), ("--version", "orvantex ")):
        r = subprocess.run([PROGRAM, arg], cwd=home, capture_output=True, text=True, timeout=10)
        assert r.returncode == 0 and r.stdout.startswith(want), (arg, r.returncode, r.stdout)


def main():
    if not shutil.which("tmux"):
        print("tmux is missing")
        return 1
    home = tempfile.mkdtemp(prefix="orvx-mainmenu-")
    failed = 0
    try:
        for t in (test_menu_and_exit, test_sigterm_restores, test_empty_comspec, test_help_and_version):
            for f in ("rc", "before", "after"):
                if os.path.exists(os.path.join(home, f)):
                    os.remove(os.path.join(home, f))
            try:
                t(home)
                print("PASS", t.__name__)
            except AssertionError as e:
                failed += 1
                print("FAIL", t.__name__, e)
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
