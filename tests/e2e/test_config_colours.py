#!/usr/bin/env python3
"""The configuration file at start-up, end to end: the real orvantex in tmux.

Checks: started with an ORVANTEX.CNF whose colours and frame differ from the
defaults, the program draws its main screen, the MAIN MENU window and its
frame and title in those colours and with that frame; started with a file one
byte short, it says "Wrong configuration file format!" in the error box and
then runs on the defaults (block frame, light cyan on blue).
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SESSION = "orvx-config-%d" % os.getpid()

CONFIG_SIZE = 2380
LINE_FRAME = bytes([0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xCD, 0xD4, 0xB3])
# CP437 frame characters as the terminal shows them.
LINE_TOP_LEFT, LINE_TOP = "\u2552", "\u2550"
BLOCK = "\u2592"

# PC colour numbers to ANSI colour numbers (blue and red, cyan and brown swap).
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def ansi_of(pc):
    return PC_TO_ANSI[pc & 7] + (8 if pc >= 8 else 0)


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SESSION] + list(args), check=check, capture_output=True, text=True)


def screen():
    return tmux("capture-pane", "-p", "-t", SESSION).stdout


def wait_text(text, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        s = screen()
        if text in s:
            return s
        if "Press any key to continue" in s:  # no protocol file here: not what is tested
            tmux("send-keys", "-t", SESSION, "Enter")
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, screen()))


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells():
    """The screen as rows of (char, fg, bg), colours as ANSI numbers 0..15;
    the terminal's default colours count as light grey on black."""
    out = tmux("capture-pane", "-p", "-e", "-N", "-t", SESSION).stdout
    rows = []
    fg, bg, bold = None, None, False
    for line in out.split("\n"):
        row = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        fg, bg, bold = None, None, False
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif 30 <= p <= 37:
                        fg = p - 30
                    elif 90 <= p <= 97:
                        fg = p - 90 + 8
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = p - 40
                    elif 100 <= p <= 107:
                        bg = p - 100 + 8
                    elif p == 49:
                        bg = None
                    elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                        if p == 38:
                            fg = params[i + 2]
                        else:
                            bg = params[i + 2]
                        i += 2
                    i += 1
                pos = m.end()
                continue
            if line[pos] == "\x1b":  # another sequence: skip it
                pos += 1
                continue
            f = 7 if fg is None else fg
            if bold and f < 8:
                f += 8
            row.append((line[pos], f, 0 if bg is None else bg))
            pos += 1
        rows.append(row)
    return rows


def cell(rows, col, row):
    return rows[row - 1][col - 1]


def config_bytes(colours, frame):
    rec = bytearray(CONFIG_SIZE)
    struct.pack_into("<6H", rec, 0, *colours)
    rec[12:12 + len(frame)] = frame
    struct.pack_into("<H", rec, 21, 1)  # COM1
    rec[24] = 1  # alarm
    struct.pack_into("<HH", rec, 25, 10, 1)  # redial delay, flash-back pages
    entry = 29
    struct.pack_into("<HHH", rec, entry + 90, 1, 1200, 8)
    struct.pack_into("<H", rec, entry + 97, 1)
    rec[entry + 99] = 1
    rec[entry + 100] = 1
    struct.pack_into("<H", rec, entry + 107, 50)
    return bytes(rec)


def start_program(home):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "COMSPEC": "/bin/sh",
        "ORVANTEX_COM1": "modem",
    }
    cmd = " ".join("%s=%s" % kv for kv in env.items()) + " " + os.path.join(BUILD, "orvantex")
    tmux("new-session", "-d", "-s", SESSION, "-x", "80", "-y", "25", "-c", home, "env -i " + cmd)


def stop_program():
    tmux("kill-server", check=False)
    # The server takes a moment to go; a new session must not race it.
    end = time.time() + 5
    while time.time() < end and tmux("has-session", "-t", SESSION, check=False).returncode == 0:
        time.sleep(0.05)
    time.sleep(0.2)


def check_menu(rows, main, window, frame, top_left, top):
    # The screen is cleared in the main colours (rows the terminal erased
    # come back from tmux without attributes, so look beside the window).
    _, _, bg = cell(rows, 10, 5)
    assert bg == ansi_of(main[1]), ("main background", bg)
    # The MAIN MENU window: columns 19..61, rows 6..20, its frame one outside.
    ch, fg, bg = cell(rows, 18, 5)
    assert ch == top_left, ("frame corner", ch)
    assert (fg, bg) == (ansi_of(frame[0]), ansi_of(frame[1])), ("frame colours", fg, bg)
    ch, _, _ = cell(rows, 20, 5)
    assert ch == top, ("frame top", ch)
    line = "".join(c for c, _, _ in rows[4])
    title = line.find("MAIN MENU")
    assert title >= 0, line
    _, fg, bg = rows[4][title]
    assert (fg, bg) == (ansi_of(frame[0]), ansi_of(frame[1])), ("title colours", fg, bg)
    # An item that is not highlighted is in the window colours (past its hot
    # letter, which stands out).
    for r in range(6, 21):
        line = "".join(c for c, _, _ in rows[r - 1])
        at = line.find("Editor")
        if at >= 0:
            _, fg, bg = rows[r - 1][at + 1]
            assert (fg, bg) == (ansi_of(window[0]), ansi_of(window[1])), ("item colours", fg, bg)
            break
    else:
        raise AssertionError("no Editor item")


def main():
    home = tempfile.mkdtemp(prefix="orvx-e2e-cnf-")
    try:
        # Yellow on blue main screen, white on red windows, light green on
        # magenta frames, the line frame.
        main_c, window_c, frame_c = (14, 1), (15, 4), (10, 5)
        with open(os.path.join(home, "ORVANTEX.CNF"), "wb") as f:
            f.write(config_bytes(main_c + window_c + frame_c, LINE_FRAME + b"\0"))
        start_program(home)
        wait_text("MAIN MENU")
        time.sleep(0.3)
        check_menu(cells(), main_c, window_c, frame_c, LINE_TOP_LEFT, LINE_TOP)
        stop_program()

        # A file one byte short: the message, then the defaults.
        with open(os.path.join(home, "ORVANTEX.CNF"), "wb") as f:
            f.write(config_bytes(main_c + window_c + frame_c, LINE_FRAME)[:CONFIG_SIZE - 1])
        start_program(home)
        wait_text("Wrong configuration file format!")
        tmux("send-keys", "-t", SESSION, "Enter")
        wait_text("MAIN MENU")
        time.sleep(0.3)
        rows = cells()
        if "WARNING" in "".join(c for c, _, _ in rows[4]) + "".join(c for c, _, _ in rows[5]):
            raise AssertionError("unexpected warning window")
        check_menu(rows, (11, 0), (11, 1), (0, 3), BLOCK, BLOCK)
        print("config e2e: ok")
    finally:
        stop_program()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
