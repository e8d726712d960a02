#!/usr/bin/env python3
"""The terminal session end to end: the real orvantex in tmux, COM1 on the
built-in virtual modem, which dials a TCP server of this test on 127.0.0.1.

Checks: Terminal Mode dials and sees CONNECT, the session starts with its
status line, text goes both ways, Alt+H and Yes hang up, and a remote that
closes the connection ends the session after the carrier-loss debounce (a
last screen larger than the modem's queue sent just before is shown whole); a
paced line shows a board that never pauses at the line's speed throughout.

With --measure it also streams 10 MB of TELETYPE text and prints the bytes per
second and the CPU time the program used (not a pass/fail check).
"""
import re
import sys
import threading
import time

import harness as h

MEASURE = "--measure" in sys.argv


def started(t):
    t.write("ORVANTEX.PRO", h.PROTOCOLS)  # no protocol warning in the way
    term = t.start()
    term.wait_text(h.MAIN_MENU)
    return term, t.remote()


def test_talk_and_hang_up():
    with h.Setup("session") as t:
        term, remote = started(t)

        # Dial, see CONNECT, the session begins with its status line.
        conn = term.dial(remote)
        status = term.status_line()
        # The factory default entry: ANSI-BBS at 1200 baud, 8 data bits, no parity.
        assert "Online" in status and "ANSI BBS" in status, status
        assert "1200-8-N-1" in status, status
        term.wait_rows(lambda r: "00:00:00" not in r[h.STATUS_ROW], "the clock to run")

        # Remote to screen.
        conn.send(b"Hello from the remote side\r\n")
        term.wait_text("Hello from the remote side")
        # Keys to remote.
        term.type_text("ping")
        conn.wait_received(b"ping", "typed keys at the remote")

        # Keys still reach the remote while it floods the line.
        flooding = threading.Event()
        flooding.set()

        def flood():
            chunk = b"flood flood flood flood flood flood flood flood flood flood\r\n" * 64
            while flooding.is_set():
                try:
                    conn.send(chunk)
                except OSError:
                    return

        feeder = threading.Thread(target=flood, daemon=True)
        feeder.start()
        try:
            term.wait_text("flood flood flood")  # the flood is on the screen
            t0 = time.monotonic()
            term.type_text("during")
            conn.wait_received(b"during", "keys typed during a flood", timeout=5)
            key_latency = time.monotonic() - t0
        finally:
            flooding.clear()
            feeder.join(5)
        print("a key typed during a flood reached the remote in %.2f s" % key_latency)

        # Alt+H and Yes hang up: the remote sees the connection close.
        term.keys("M-h")
        term.wait_text("Hang-up?")
        term.keys("Y")
        conn.wait_closed("hang-up did not drop the connection")
        term.wait_text(h.MAIN_MENU)


def test_remote_closes():
    """A remote that closes the connection ends the session (after ~2.5 s)."""
    with h.Setup("session") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        conn.send(b"bye\r\n")
        term.wait_text("bye")
        t0 = time.monotonic()
        conn.close()
        term.wait_text(h.MAIN_MENU, timeout=15)
        took = time.monotonic() - t0
        assert took >= 2.0, "session ended before the carrier debounce (%.1f s)" % took


def test_goodbye_screen_then_close():
    """A board that sends its last screen and hangs up at once: the screen is
    shown in full during the carrier debounce, without the modem's NO CARRIER
    over it, and then the session ends."""
    with h.Setup("session") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        conn.send(h.board_file("x84-tetris.ans"))
        conn.close()
        s = term.wait_text("made by: jojo")  # the screen's last line of text
        assert "NO CARRIER" not in s, s
        term.wait_text(h.MAIN_MENU, timeout=15)


def test_large_screen_then_close():
    """A board that sends a screen far larger than the modem's queue and hangs
    up at once: all of it reaches the screen (it used to be thrown away behind
    the close, leaving only NO CARRIER), then the session ends as above."""
    with h.Setup("session") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        lines = [b"%05d of the board's last screen\r\n" % i for i in range(3000)]  # about 100 KB
        conn.send(b"".join(lines) + b"Goodbye from the board\r\n")
        conn.close()
        s = term.wait_text("Goodbye from the board")
        assert "02999 of the board's last screen" in s, s
        assert "NO CARRIER" not in s, s
        term.wait_text(h.MAIN_MENU, timeout=15)


def test_paced_line_keeps_its_speed():
    """With the modem pacing to 38400 bps, a board that sends without pause
    is shown at the line's speed for as long as it sends: the line never
    stalls with bytes waiting (it used to within 20 s at 9600 bps and up)."""
    with h.Setup("session-paced") as t:
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        t.write("ORVANTEX.CNF", h.config_record(baud=38400))
        term = t.start(com1="modem:pace")
        term.wait_text(h.MAIN_MENU)
        remote = t.remote()
        conn = term.dial(remote)
        line = b"%06d The quick brown fox jumps over the lazy dog\r\n"
        sending = threading.Event()
        sending.set()

        def board():
            i = 0
            while sending.is_set():
                try:
                    conn.send(line % i)
                except OSError:
                    return
                i += 1

        feeder = threading.Thread(target=board, daemon=True)
        feeder.start()
        try:
            term.wait_text("000000 The quick")
            t0 = time.monotonic()
            shown = []
            while time.monotonic() - t0 < 20:
                time.sleep(2)
                numbers = [int(m) for m in re.findall(r"^(\d{6}) The quick", term.screen(), re.M)]
                shown.append(max(numbers, default=0))
            elapsed = time.monotonic() - t0
        finally:
            sending.clear()
        # 3840 characters a second; a look at the screen takes its time too.
        expected = 3840 * elapsed / len(line % 0)
        assert all(b > a for a, b in zip(shown, shown[1:])), "the line stalled: %r" % shown
        assert shown[-1] > 0.8 * expected, "%d lines in %.0f s, %d expected" % (shown[-1], elapsed, expected)


def measure_stream():
    """Not a check: 10 MB of TELETYPE text, bytes per second and CPU time."""
    with h.Setup("session") as t:
        term, remote = started(t)
        conn = term.dial(remote)
        term.keys("M-t")  # ANSI-BBS to TELETYPE
        term.wait_status("TELETYPE")
        line = b"".join(b"%05d The quick brown fox jumps over the lazy dog 0123456789\r\n" % i
                        for i in range(200))
        total = 10 * 1024 * 1024
        marker = b"END-OF-STREAM"
        cpu0 = h.cpu_seconds(term.pid)
        t0 = time.monotonic()
        sent = 0
        while sent < total:
            conn.send(line)
            sent += len(line)
        conn.send(b"\r\n" + marker + b"\r\n")
        term.wait_text(marker.decode(), timeout=300)
        elapsed = time.monotonic() - t0
        cpu = h.cpu_seconds(term.pid) - cpu0
        print("stream: %d bytes in %.2f s = %.0f bytes/s; program CPU %.2f s (%.0f%%)"
              % (sent, elapsed, sent / elapsed, cpu, 100 * cpu / elapsed))
        term.hang_up()


if __name__ == "__main__":
    h.run(test_talk_and_hang_up, test_remote_closes, test_goodbye_screen_then_close, test_large_screen_then_close,
          test_paced_line_keeps_its_speed,
          *([measure_stream] if MEASURE else []))
