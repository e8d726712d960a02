#!/usr/bin/env python3
"""The window front end end to end: orvantex --window on a virtual X server
(Xvfb), driven with xdotool and read back with xwd. It dials a TCP server of
this test through the virtual modem; the server sends a small VIEWDATA frame
of known colours; Alt+T and H switch to the high EGA display, and the
window's pixels must be those of the frame's cells.
"""
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys

import harness as h

# High EGA colours of the PC's default palette.
BLACK, BLUE, RED, GREEN, CYAN, GREY = 0x000000, 0x0000AA, 0xAA0000, 0x00AA00, 0x00AAAA, 0xAAAAAA

# Frame reset; row 1: red mosaics, three full blocks, green mosaics, two
# blocks; row 2: blue text, new background, white text "HI".
FRAME = (b"\x0c\x1e" + b"\x1bQ" + b"\x7f" * 3 + b"\x1bR" + b"\x7f" * 2 + b"\r\n"
         + b"\x1bD\x1b]\x1bGHI")


class Xserver:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number

    def run(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(list(args), env=env, capture_output=True, check=check)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Window:
    def __init__(self, x, wid):
        self.x = x
        self.wid = wid

    # Keys go to the focused window as real key events (events sent to a
    # window directly are marked synthetic and ignored).
    def keys(self, *names):
        self.x.run("xdotool", "windowfocus", self.wid, check=False)
        self.x.run("xdotool", "key", *names)

    def type(self, text):
        self.x.run("xdotool", "windowfocus", self.wid, check=False)
        self.x.run("xdotool", "type", "--delay", "20", text)

    def close(self):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
        dpy = x11.XOpenDisplay(self.x.display.encode())
        if not dpy:
            raise AssertionError("cannot open " + self.x.display)
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = int(self.wid)
        ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(dpy, int(self.wid), 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
        x11.XCloseDisplay(dpy)

    def shot(self):
        """The window's pixels as (width, height, list of 0xRRGGBB)."""
        d = self.x.run("xwd", "-id", self.wid, "-silent").stdout
        f = struct.unpack(">25I", d[:100])
        header, width, height, order, bpp, bpl, ncolours = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
        n = bpp // 8
        off = header + ncolours * 12
        px = []
        for y in range(height):
            row = d[off + y * bpl: off + (y + 1) * bpl]
            for x in range(width):
                px.append(int.from_bytes(row[x * n: x * n + n], "little" if order == 0 else "big") & 0xFFFFFF)
        return width, height, px


def pixel(shot, x, y):
    w, _, px = shot
    return px[y * w + x]


def test_high_ega_frame_in_the_window():
    for tool in ("Xvfb", "xdotool", "xwd"):
        if not shutil.which(tool):
            raise AssertionError("%s is missing" % tool)
    s = h.Scratch("win")
    x = None
    prog = None
    remote = h.Remote()
    try:
        x = Xserver()
        with open(s.path("ORVANTEX.CNF"), "wb") as f:
            f.write(h.config_record(baud=9600, handshake=0, terminal=h.VIEWDATA))
        env = h.clean_env(s.home, DISPLAY=x.display, SDL_AUDIODRIVER="dummy")
        prog = subprocess.Popen([h.program(), "--window"], cwd=s.home, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = h.poll_until(lambda: x.run("xdotool", "search", "--name", "^orvantex$", check=False).stdout.split(),
                           "the window")[0].decode()
        win = Window(x, wid)
        # Text mode is 80 x 25 cells of 8 x 16 pixels; the window starts at that size.
        shot = h.poll_until(lambda: (lambda s: s if s[0] == 640 and s[1] == 400 else None)(win.shot()),
                            "a 640 x 400 window")

        def cell_pixel(col, row, dx=1, dy=8):
            return pixel(win.shot(), (col - 1) * 8 + dx, (row - 1) * 16 + dy)

        def text_cell(col, row):
            shot = win.shot()
            return {pixel(shot, (col - 1) * 8 + dx, (row - 1) * 16 + dy) for dx in range(8) for dy in range(16)}

        # The warning of a home without a protocol file (blue), then the main
        # menu's highlight bar (light grey) on "Dial".
        h.poll_until(lambda: text_cell(40, 9) == {BLUE}, "the warning")
        win.keys("space")
        h.poll_until(lambda: cell_pixel(45, 7, 4, 1) == GREY, "the main menu's highlight bar")
        win.keys("t")
        win.type("ATDT127.0.0.1:%d" % remote.port)
        win.keys("Return")
        conn = remote.next_connection()
        # The VIEWDATA session: the on-line options panel's frame beside the frame.
        h.poll_until(lambda: CYAN in text_cell(60, 23), "the on-line options panel")
        conn.send(FRAME)
        h.poll_until(lambda: RED in text_cell(2, 1), "the frame in the text display")
        win.keys("alt+t")
        # The Terminal menu offers the three graphics displays; H is high EGA.
        h.poll_until(lambda: cell_pixel(12, 8, 4, 1) == GREY, "the Terminal menu's highlight bar")
        win.keys("h")

        def high_ega():
            w, hgt, px = win.shot()
            return (w, hgt, px) if pixel((w, hgt, px), 0, 0) == BLACK and pixel((w, hgt, px), 12, 25 + 5) == RED else None
        shot = h.poll_until(high_ega, "the frame in high EGA")
        # 640 x 350 in a 640 x 400 window: one pixel a pixel, 25 lines down.
        top = 25

        def cells(col_first, col_last, row):
            return {pixel(shot, c * 8 + dx, top + row * 14 + dy)
                    for c in range(col_first, col_last + 1) for dx in range(8) for dy in range(14)}
        assert cells(1, 3, 0) == {RED}, cells(1, 3, 0)
        assert cells(5, 6, 0) == {GREEN}, cells(5, 6, 0)
        assert cells(0, 0, 0) == {BLACK} and cells(4, 4, 0) == {BLACK}
        assert cells(1, 2, 1) == {BLUE}, cells(1, 2, 1)
        assert cells(3, 4, 1) == {BLUE, GREY}, cells(3, 4, 1)
        # Nothing beyond the frame's 40 columns but black.
        assert cells(40, 79, 0) == {BLACK}
        # Back to the text display with Alt+T: the 640 x 400 text screen again.
        win.keys("alt+t")
        h.poll_until(lambda: pixel(win.shot(), 12, 25 + 5) != RED, "the text display")
        # Closing the window in high EGA asks EXIT? in the text display; No
        # keeps the session, whose Alt+T still opens the Terminal menu.
        win.keys("alt+t")
        h.poll_until(lambda: cell_pixel(12, 8, 4, 1) == GREY, "the Terminal menu's highlight bar")
        win.keys("h")
        h.poll_until(high_ega, "the frame in high EGA again")
        win.close()
        # The question's box (30, 11): the text screen, and the box's frame
        # where the frame's red mosaics were.
        h.poll_until(lambda: (lambda sh: sh[1] == 400 and pixel(sh, 12, 25 + 5) != RED)(win.shot()),
                     "the text display for the question")
        box_row = lambda: [text_cell(c, 12) for c in range(30, 41)]
        h.poll_until(lambda: any(cell != {BLACK} for cell in box_row()), "the EXIT? box")
        win.keys("n")
        h.poll_until(lambda: all(cell == {BLACK} for cell in box_row()), "the box gone")
        assert prog.poll() is None
        conn.send(b"\x0c\x1e\x1bQ\x7f")
        h.poll_until(lambda: RED in text_cell(2, 1), "a new frame after No")
        win.keys("alt+t")
        h.poll_until(lambda: cell_pixel(12, 8, 4, 1) == GREY, "the Terminal menu after No")
    finally:
        if prog is not None:
            prog.terminate()
            try:
                prog.wait(5)
            except subprocess.TimeoutExpired:
                prog.kill()
        remote.close()
        if x is not None:
            x.close()
        s.remove()


if __name__ == "__main__":
    h.run(test_high_ega_frame_in_the_window)
