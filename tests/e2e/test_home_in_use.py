#!/usr/bin/env python3
"""Two copies on one home, end to end: the real orvantex twice in tmux on the
same home. The second says at start which process holds the home; No (the
default) ends it, Yes runs it without writing the shared files: its call
through the directory (dialled from the command line) leaves ORVANTEX.DIR
as the first copy has it, during the run and after its end. The lock of a
copy killed outright is no lock for the next.
"""
import os
import signal

import harness as h
from test_dialling import greet, home


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_second_copy_asks_and_writes_nothing_shared():
    with h.Setup("home-in-use") as t:
        remote = t.remote()
        home(t, remote)
        first = t.start()
        first.wait_text(h.MAIN_MENU)
        held = "This home is in use by orvantex, process %d." % first.pid

        refused = t.start()
        refused.wait_text(held)
        refused.wait_text("Run anyway?")
        refused.keys("Enter")  # No
        assert refused.wait_exit() == 1
        refused.wait_text("Home directory in use by orvantex, process %d - Orvantex not started!" % first.pid)

        directory = read(t.path("ORVANTEX.DIR"))
        config = read(t.path("ORVANTEX.CNF"))
        second = t.start(args=("/Q", "2"))
        second.wait_text(held)
        second.keys("y")
        conn = remote.next_connection()
        greet(conn)
        second.wait_rows(lambda r: r[9][19:33] == "Welcome aboard", "the greeting")
        assert "Open Board" in second.status_line(), second.status_line()
        second.hang_up_to("Dialling Directory")
        assert read(t.path("ORVANTEX.DIR")) == directory
        second.close()  # its end: the exit actions save nothing either
        assert read(t.path("ORVANTEX.DIR")) == directory
        assert read(t.path("ORVANTEX.CNF")) == config

        # The first copy dies without its exit actions: its lock goes with it.
        os.kill(first.pid, signal.SIGKILL)
        h.poll_until(lambda: not h.process_alive(first.pid), "the first copy to die")
        third = t.start()
        third.wait_text(h.MAIN_MENU)
        assert "in use" not in third.screen()


if __name__ == "__main__":
    h.run(test_second_copy_asks_and_writes_nothing_shared)
