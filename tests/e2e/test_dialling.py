#!/usr/bin/env python3
"""The dialling directory end to end: the real orvantex in tmux, COM1 on the
built-in virtual modem, whose phone book maps the directory's numbers to TCP
servers of this test on 127.0.0.1.

Checks: a queue of two entries dialled from the directory screen, the first
refused (its reason on the Last attempt line), the second connecting into a
session in the entry's emulation; after the hang-up the entry's Calls and
Last Date on page 2 and in the .DIR on disk; "/Q" with a directory file and
a queue from a cold start; a number the phone book does not list.

With --measure it prints the time from Enter on an entry to the remote's
first text on screen (not a pass/fail check).
"""
import os
import signal
import socket
import struct
import sys
import time

import harness as h

MEASURE = "--measure" in sys.argv
ENTRY_SIZE = 137


def entry(name, number, terminal=h.ANSI_BBS, baud=1200, dial_time=15):
    """A .DIR record built from the published field offsets."""
    rec = bytearray(ENTRY_SIZE)
    rec[0:len(name)] = name.encode()
    rec[31:31 + len(number)] = number.encode()
    struct.pack_into("<HHH", rec, 90, 1, baud, 8)  # prefix, speed, data bits
    rec[96] = 0  # no parity
    struct.pack_into("<H", rec, 97, 1)  # stop bits
    rec[99] = 0  # no handshake
    rec[100] = terminal
    rec[105] = 1  # destructive BS
    struct.pack_into("<H", rec, 107, dial_time)
    return bytes(rec)


# The modem strings of the configuration record: offset, size, text (the
# factory defaults).
MODEM_STRINGS = (
    (166, 61, "ATZ|"), (227, 61, "AT S7=40 S0=0 V1 X1 |"), (288, 61, "AT S26=10 S7=40 S0=0 V1 X1 |"),
    (349, 61, "~~~+++~~~AT H0|"), (410, 61, "ATDP"), (471, 61, "ATDP"), (532, 61, "ATDP"),
    (593, 61, "|"), (654, 61, "|"), (715, 61, "OK"), (776, 41, "CONNECT^M"), (817, 41, "CONNECT 1200"),
    (858, 41, "CONNECT 1275"), (899, 41, "CONNECT 7512"), (940, 41, "CONNECT 2400"),
    (1145, 129, "NO CARRIER,BUSY,NO ANSWER,NO DIALTONE"),
)


def config(redial_delay=1):
    rec = bytearray(h.config_record(alarm=False))
    struct.pack_into("<H", rec, 25, redial_delay)
    for offset, size, text in MODEM_STRINGS:
        assert len(text) < size
        rec[offset:offset + len(text)] = text.encode()
    return bytes(rec)


def refused_port():
    """A port on 127.0.0.1 where nobody listens."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def home(t, remote, dir_name="ORVANTEX.DIR"):
    t.write("ORVANTEX.PRO", h.PROTOCOLS)
    t.write("ORVANTEX.CNF", config())
    t.write("PHONE.BOOK", "5551 127.0.0.1:%d\n5552 127.0.0.1:%d\n" % (refused_port(), remote.port))
    # Brackets, spaces and a hyphen are not dialled.
    t.write(dir_name, entry("Closed Board", "555-1") + entry("Open Board", "(555) 2"))


def record(path, slot):
    with open(path, "rb") as f:
        data = f.read()
    assert len(data) % ENTRY_SIZE == 0, len(data)
    return data[(slot - 1) * ENTRY_SIZE:slot * ENTRY_SIZE]


def greet(conn):
    # ANSI-BBS: clear the screen, text at row 10, column 20.
    conn.send(b"\x1b[2J\x1b[10;20HWelcome aboard")


def test_queue_from_directory():
    with h.Setup("dialling") as t:
        remote = t.remote()
        home(t, remote)
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Dialling Directory")
        term.wait_text("Closed Board")
        term.keys("Q")
        term.wait_text("Queue")
        term.type_text("1, 2")
        term.keys("Enter")
        term.wait_text("Dialling")
        # The refused call: its reason stays on the Last attempt line.
        term.wait_rows(lambda r: any("Last attempt" in x and "Modem - NO CARRIER" in x for x in r),
                       "the refused call's reason")
        conn = remote.next_connection()
        greet(conn)
        term.wait_rows(lambda r: r[9][19:33] == "Welcome aboard", "the greeting at row 10, column 20")
        assert "Open Board" in term.status_line(), term.status_line()
        # The refused entry is still queued: the Dial loop goes back to it
        # until the user gives up.
        term.hang_up_to("Closed Board")
        term.keys("Escape")
        term.wait_text("Dialling Directory")

        today = time.strftime("%d/%m/%y")
        term.keys("P")
        term.wait_text("Last Date")
        row = next(r for r in term.rows() if "Open Board" in r)
        assert today in row, row
        cells = row.split("\u2502")
        assert cells[2].strip() == "1", row  # Calls
        rec = record(t.path("ORVANTEX.DIR"), 2)
        assert struct.unpack_from("<H", rec, 135)[0] == 1, rec
        assert rec[113:121].decode() == today, rec[113:122]
        assert struct.unpack_from("<H", record(t.path("ORVANTEX.DIR"), 1), 135)[0] == 0


def test_queue_from_command_line():
    with h.Setup("dialq") as t:
        remote = t.remote()
        home(t, remote, dir_name="ALT.DIR")
        term = t.start(args=("/QALT.DIR", "2", "1"))
        conn = remote.next_connection()
        greet(conn)
        term.wait_rows(lambda r: r[9][19:33] == "Welcome aboard", "the greeting")
        assert "Open Board" in term.status_line(), term.status_line()


def test_number_not_in_phone_book():
    # An unlisted number, and a number with no phone book at all: either way
    # the user is told what to fix, not just NO CARRIER.
    for book, told in ((True, "No phone book entry for this number!"),
                       (False, "No PHONE.BOOK to look this number up in!")):
        with h.Setup("dialbook") as t:
            remote = t.remote()
            home(t, remote)
            if not book:
                os.remove(t.path("PHONE.BOOK"))
            t.write("ORVANTEX.DIR", entry("Nowhere", "999"))
            term = t.start()
            term.wait_text(h.MAIN_MENU)
            term.keys("Enter")
            term.wait_text("Nowhere")
            term.keys("D")
            term.wait_text(told)
            term.keys("Escape")
            term.wait_text("Dialling Directory")


def test_edits_kept_when_the_terminal_closes():
    # The terminal goes away (SIGHUP) with an edited entry not yet saved by
    # Quit: the edit is in the file, and the rest of the file as it was.
    with h.Setup("dialhup") as t:
        remote = t.remote()
        home(t, remote)
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Closed Board")
        term.keys("E")
        term.wait_text("Edit Entry")
        term.keys("C-y")
        term.type_text("Kept Board")
        term.keys("Enter", "Escape")
        term.wait_text("Changes Ok?")
        term.keys("Enter")
        term.wait_text("Kept Board")
        os.kill(term.pid, signal.SIGHUP)
        term.wait_exit()
        assert record(t.path("ORVANTEX.DIR"), 1)[0:10] == b"Kept Board", record(t.path("ORVANTEX.DIR"), 1)
        assert record(t.path("ORVANTEX.DIR"), 2)[0:10] == b"Open Board"


def test_factory_settings_connect_at_any_speed():
    # No configuration file: the factory connect strings. A modem that
    # answers CONNECT 9600 (the virtual modem reports the port's speed) is
    # connected at once, not timed out and redialled.
    with h.Setup("dialfast") as t:
        remote = t.remote()
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        t.write("PHONE.BOOK", "5552 127.0.0.1:%d\n" % remote.port)
        t.write("ORVANTEX.DIR", entry("Fast Board", "5552", baud=9600, dial_time=30))
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Fast Board")
        term.keys("D")
        conn = remote.next_connection()
        greet(conn)
        term.wait_rows(lambda r: r[9][19:33] == "Welcome aboard", "the greeting", timeout=8)
        assert "Fast Board" in term.status_line() and "9600" in term.status_line(), term.status_line()


def test_escape_during_the_pause():
    # A refused call, then the pause before the next attempt: Esc ends the
    # dialling at once, back in the directory, with no new attempt.
    with h.Setup("dialesc") as t:
        remote = t.remote()
        home(t, remote)
        rec = bytearray(config(redial_delay=30))
        t.write("ORVANTEX.CNF", bytes(rec))
        t.write("ORVANTEX.DIR", entry("Closed Board", "5551"))
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Closed Board")
        term.keys("D")
        term.wait_text("Pause between attempts")
        t0 = time.monotonic()
        term.keys("Escape")
        term.wait_for(lambda s: "Dialling Directory" in s and "Pause between" not in s
                      and "Attempting" not in s, "the directory again", timeout=3)
        took = time.monotonic() - t0
        assert took < 2.5, "Esc took %.1f s" % took
        term.stays(lambda s: "Dialling Directory" in s and "Attempting" not in s, "no new attempt", 1.5)


TWO_PROTOCOLS = h.PROTOCOLS + "name Zmodem\r\nhotkey Z\r\nupload sz %FILE\r\ndownload rz\r\n"


def to_protocol_field(term, title):
    """From the editor's first field, Up (which wraps to the last field) to
    the Protocol field, counted from the fields shown below it."""
    rows = term.wait_rows(lambda r: any(title in x for x in r) and any("Protocol   :" in x for x in r),
                          "the editor")
    at = next(i for i, x in enumerate(rows) if "Protocol   :" in x)
    col = rows[at].index("Protocol   :") + len("Protocol   ")
    below = sum(1 for x in rows[at + 1:] if x[col:col + 2] == ": ")
    for _ in range(below + 1):
        term.keys("Up")


def test_entry_protocol_from_the_protocol_file():
    # The entry editor's Protocol field and the default entry's (Configure,
    # Entry Format) choose from the loaded ORVANTEX.PRO.
    with h.Setup("dialproto") as t:
        remote = t.remote()
        home(t, remote)
        t.write("ORVANTEX.PRO", TWO_PROTOCOLS)
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Closed Board")
        term.keys("E")
        to_protocol_field(term, "Edit Entry")
        term.wait_text("X - Xmodem")
        assert "No protocols defined!" not in term.screen()
        term.wait_text("Z - Zmodem")
        term.keys("Down", "Enter")  # the list moves: Zmodem
        term.wait_rows(lambda r: any("Protocol   : Z" in x for x in r), "Z in the field")
        term.keys("Escape")
        term.wait_text("Changes Ok?")
        term.keys("Enter")
        term.wait_gone("Changes Ok?")
        term.keys("Escape")
        term.wait_text(h.MAIN_MENU)
        term.keys("C")
        term.wait_text("Entry Format")
        term.keys("E")
        to_protocol_field(term, "Default Directory Format")
        term.wait_text("X - Xmodem")
        term.keys("x")
        term.wait_rows(lambda r: any("Protocol   : X" in x for x in r), "X in the default entry")
        term.keys("Escape")
        term.wait_text("Changes Ok?")
        term.keys("Enter")
        term.wait_gone("Default Directory Format")
        term.keys("S")  # Save Set-up
        h.poll_until(lambda: os.path.getsize(t.path("ORVANTEX.CNF")) == h.CONFIG_SIZE
                     and open(t.path("ORVANTEX.CNF"), "rb").read()[h.DEFAULT_ENTRY + 101] == ord("X"),
                     "the default entry's protocol in ORVANTEX.CNF")
        term.keys("Escape")
        term.wait_text(h.MAIN_MENU)
        term.keys("Q")
        term.wait_text("EXIT?")
        term.keys("Enter")
        term.wait_exit()
        assert record(t.path("ORVANTEX.DIR"), 1)[101] == ord("Z"), record(t.path("ORVANTEX.DIR"), 1)[101]


def measure():
    with h.Setup("dialtime") as t:
        remote = t.remote()
        home(t, remote)
        term = t.start()
        term.wait_text(h.MAIN_MENU)
        term.keys("Enter")
        term.wait_text("Open Board")
        term.keys("Down")
        t0 = time.monotonic()
        term.keys("Enter")
        conn = remote.next_connection()
        t1 = time.monotonic()
        greet(conn)
        term.wait_text("Welcome aboard", timeout=20)
        t2 = time.monotonic()
        print("Enter to call accepted %.2f s, to text on screen %.2f s" % (t1 - t0, t2 - t0))


if __name__ == "__main__":
    if MEASURE:
        measure()
    else:
        h.run(test_queue_from_directory, test_queue_from_command_line, test_number_not_in_phone_book,
              test_edits_kept_when_the_terminal_closes, test_factory_settings_connect_at_any_speed,
              test_escape_during_the_pause, test_entry_protocol_from_the_protocol_file)
