#!/usr/bin/env python3
"""Host mode with several nodes: each caller is served by a node process of
its own, up to the `nodes` setting of ORVANTEX.NOD; a caller beyond hears the
busy answer. The sysop's waiting screen lists the nodes; with one caller
on it shows that caller's node.

Checks: with nodes = 2, three callers at once: two get the logo and register
at the same moment, the third hears busy; the waiting screen names both
callers. One node killed with SIGKILL mid-call: the other caller goes on, the
killed caller's line drops, the list shows the node free, and a new caller
is taken on it. The sysop chooses the node of a caller who pages and chats
there with the console's keys while the caller on the other node goes on,
seeing nothing of it. A caller lists who is on the nodes and pages the
caller on another node, who gets it once at the next prompt. On a node the
sysop's shell and editor keys are refused; leaving host mode ends every
node's call. One caller at a time has the mailbag. A hung node is ended a
minute after its caller has gone. RECYCLE.BAT runs after each node's call.
"""
import os
import signal
import struct
import time

import board_caller as bc
import harness as h
import test_host as th
import test_host_line as tl
import test_host_shared as ts

NODE_RECORD = 80


def node_pids(t):
    """The pid of each node in use, from the node table, by node number."""
    try:
        data = open(t.path("ORVANTEX.NDS"), "rb").read()
    except FileNotFoundError:
        return {}
    pids = {}
    for i in range(0, len(data) - NODE_RECORD + 1, NODE_RECORD):
        rec = data[i:i + NODE_RECORD]
        if rec[0] == 1:
            pids[rec[1]] = struct.unpack_from("<I", rec, 2)[0]
    return pids


def register_until_ready(c, name):
    """A new caller at the logo, up to the last question before the record is written."""
    c.say(name, "Is that correct? Y/N:")
    c.say("y", "Are you a new user? Y/N:")
    c.say("y", "Enter the Password you wish to use:")
    c.say("Pw1234", "Correct? Y/N:")
    c.say("y", "Do you want ANSI colour displays? Y/N:")


def node_row(term, node):
    """The waiting screen's line of `node` (first column), or ''."""
    for row in term.rows():
        if row.startswith(" %2d " % node):
            return row[:40]
    return ""


def test_two_nodes_a_busy_third_and_a_killed_node():
    with h.Setup("host-nodes") as t:
        t.write("ORVANTEX.NOD", "nodes = 2\n")
        term, port = th.board(t)
        term.wait_text("Nodes: 0 of 2 in use")

        a = tl.Caller(port)
        b = tl.Caller(port)
        for c in (a, b):
            c.wait(th.NAME_PROMPT, timeout=30)
        assert b"busy" in th.busy_answer(port)

        # Both register in the same moment.
        for c, name in ((a, "Ann Able"), (b, "Bob Baker")):
            register_until_ready(c, name)
        ts.at_once(*(lambda c=c: c.say("n", th.MAIN_PROMPT) for c in (a, b)))
        term.wait_text("Nodes: 2 of 2 in use")
        h.poll_until(lambda: "Ann Able" in term.screen() and "Bob Baker" in term.screen(),
                     "both callers on the node list", detail=term.screen)
        assert sorted(ts.user_names(t)) == ["ANN ABLE", "BOB BAKER"]

        # Bob's node dies; Ann goes on.
        pids = node_pids(t)
        assert len(pids) == 2, pids
        bob = next(n for n in pids if "Bob Baker" in node_row(term, n))
        os.kill(pids[bob], signal.SIGKILL)
        b.conn.wait_closed(timeout=15)
        # One caller left: the sysop's screen shows that call, as with one line;
        # Alt+W goes back to the list.
        term.wait_status("Ann Able")
        term.keys("M-w")
        term.wait_text("Nodes: 1 of 2 in use")
        h.poll_until(lambda: "free" in node_row(term, bob), "the killed node shown free", detail=term.screen)
        a.say("m", "MESSAGES [")
        a.say("q", th.MAIN_PROMPT)

        # The freed node takes the next caller.
        c = tl.Caller(port)
        c.wait(th.NAME_PROMPT, timeout=30)
        term.wait_text("Nodes: 2 of 2 in use")
        for caller in (a,):
            ts.log_off(caller)
        c.drop()
        term.wait_text("Nodes: 0 of 2 in use", timeout=30)
        assert node_pids(t) == {}


def log_on(port, name, password):
    c = tl.Caller(port)
    c.wait(th.NAME_PROMPT, timeout=30)
    c.say(name, "Password:")
    c.say(password, th.MAIN_PROMPT)
    return c


def test_the_sysop_chats_with_node_2_while_node_1_is_busy():
    """The sysop watches the node of a caller who pages, chats there with
    the console's keys, and goes back to the list; the caller on the other
    node goes on meanwhile and sees nothing of it."""
    with h.Setup("host-nodes-chat") as t:
        t.write("ORVANTEX.NOD", "nodes = 2\n")
        t.write("USER.HST", tl.clear_user("ANN ABLE", "APW") + tl.clear_user("BOB BAKER", "BPW"))
        term, port = th.board(t)
        term.keys("c")  # the sysop takes chat requests
        term.wait_status("CHAT ON")
        ann = log_on(port, "Ann Able", "apw")
        term.wait_status("Ann Able")  # one caller: the sysop sees that call
        bob = log_on(port, "Bob Baker", "bpw")
        term.wait_text("Nodes: 2 of 2 in use")
        h.poll_until(lambda: "Bob Baker" in node_row(term, 2), "Bob on node 2", detail=term.screen)

        bob.say("c", "Paging the Sysop")
        h.poll_until(lambda: "paging" in node_row(term, 2), "the page on the node list", detail=term.screen)
        term.keys("2")
        term.wait_status("Press [SPACE] if you wish to chat with the caller")
        term.keys("Space")
        bob.wait("[Sysop on-line]")
        term.wait_status("Press [ESC] to end chat")
        bob.conn.send(b"hi sysop")
        term.wait_text("hi sysop")
        term.type_text("hello bob")
        bob.wait("hello bob")

        # Ann's node goes on, and hears none of it.
        ann.say("m", "MESSAGES [")
        ann.say("q", th.MAIN_PROMPT)
        for text in (b"hello bob", b"hi sysop", b"Sysop on-line", b"Bob"):
            assert text not in ann.received(), text

        term.keys("Escape")
        bob.wait("[Sysop off-line]")
        term.wait_status("CHAT ON")
        term.keys("M-w")
        term.wait_text("Nodes: 2 of 2 in use")
        assert "hello bob" not in term.screen()

        # The console's hang-up acts on the node watched: Bob's call ends,
        # Ann's goes on. The sysop left the one-call view with Alt+W, so the
        # list stays.
        term.keys("2")
        term.wait_status("Bob Baker")
        term.keys("M-h")
        bob.conn.wait_closed(timeout=30)
        ann.say("m", "MESSAGES [")
        ann.say("q", th.MAIN_PROMPT)
        term.wait_text("Nodes: 1 of 2 in use")
        h.poll_until(lambda: "free" in node_row(term, 2), "Bob's node free", detail=term.screen)
        ts.log_off(ann)
        term.wait_text("Nodes: 0 of 2 in use", timeout=30)


def test_who_is_on_and_a_page_to_another_node():
    """A caller lists who is on and pages the caller on another node, who
    gets the page once, as one line of plain text, at the next prompt."""
    with h.Setup("host-nodes-page") as t:
        t.write("ORVANTEX.NOD", "nodes = 3\n")
        t.write("USER.HST", tl.clear_user("ANN ABLE", "APW") + tl.clear_user("BOB BAKER", "BPW"))
        term, port = th.board(t)
        ann = log_on(port, "Ann Able", "apw")
        bob = log_on(port, "Bob Baker", "bpw")
        bob.say("m", "MESSAGES [")
        h.poll_until(lambda: "messages" in node_row(term, 2), "Bob in messages on the list", detail=term.screen)

        start = len(ann.received())
        ann.say("w", th.MAIN_PROMPT)
        who = ann.received()[start:].decode(errors="replace")
        assert "Ann Able" in who and "Bob Baker" in who and "messages" in who, who
        assert "(you)" in who.split("Ann Able")[1].split("\n")[0], who

        for node, told in (("1", "That is your own node."), ("3", "Nobody is on node 3.")):
            ann.say("p", "Page which node?")
            ann.say(node, told)
        ann.say("p", "Page which node?")
        ann.say("2", "Message:")
        ann.say("lunch at one? %FIRST", "Page sent to node 2.")

        # Bob is in another menu: the page waits for his next prompt, and
        # comes once.
        assert b"lunch" not in bob.received()
        bob.say("q", th.MAIN_PROMPT)
        got = bob.received()
        assert b"Page from node 1 (Ann Able): lunch at one? %FIRST\r\n" in got, got[-400:]
        start = len(got)
        bob.say("m", "MESSAGES [")
        bob.say("q", th.MAIN_PROMPT)
        assert b"lunch" not in bob.received()[start:]
        assert b"lunch" not in ann.received()[-200:]
        for c in (ann, bob):
            ts.log_off(c)
        term.wait_text("Nodes: 0 of 3 in use", timeout=30)


def test_recycle_bat_runs_after_each_call_on_a_node():
    """RECYCLE.BAT, the sysop's batch file between calls, runs after each
    node's call."""
    with h.Setup("host-nodes-recycle") as t:
        t.write("ORVANTEX.NOD", "nodes = 2\n")
        t.write("USER.HST", tl.clear_user("ANN ABLE", "APW"))
        marker = t.path("RECYCLED")
        term, port = th.board(t)
        t.write("RECYCLE.BAT", "echo call >> '%s'\n" % marker)
        for n in (1, 2):
            ann = log_on(port, "Ann Able", "apw")
            assert not os.path.exists(marker) or open(marker).read().count("call") == n - 1
            ts.log_off(ann)
            h.poll_until(lambda: os.path.exists(marker) and open(marker).read().count("call") == n,
                         "RECYCLE.BAT after call %d" % n)


def test_a_nodes_console_and_leaving_host_mode_with_callers_on():
    """On a node the sysop's shell and editor keys say they are not there
    (a node has no terminal) and the call goes on; E on the waiting screen
    ends every node's call and leaves host mode."""
    with h.Setup("host-nodes-leave") as t:
        t.write("ORVANTEX.NOD", "nodes = 2\n")
        t.write("USER.HST", tl.clear_user("ANN ABLE", "APW"))
        term, port = th.board(t)
        ann = log_on(port, "Ann Able", "apw")
        term.wait_status("Ann Able")
        for key in ("M-d", "M-e"):
            term.keys(key)
            term.wait_text("Not on a node - use the local log-on")
            term.wait_gone("Not on a node")
            ann.say("m", "MESSAGES [")
            ann.say("q", th.MAIN_PROMPT)
        term.keys("M-w")
        term.wait_text("Nodes: 1 of 2 in use")
        term.keys("E")
        term.wait_text(h.MAIN_MENU)
        ann.conn.wait_closed(timeout=15)
        h.poll_until(lambda: not bc.descendants(term.pid), "no node left")


def test_one_caller_has_the_mailbag_at_a_time():
    """The mailbag's file is one for the board: while a caller on one node
    has it, a caller on another is told so; once the first has gone, the
    bag is the second's, empty."""
    with h.Setup("host-nodes-mailbag") as t:
        t.write("ORVANTEX.NOD", "nodes = 2\n")
        t.write("USER.HST", tl.clear_user("ANN ABLE", "APW") + tl.clear_user("BOB BAKER", "BPW"))
        term, port = th.board(t)
        ann = log_on(port, "Ann Able", "apw")
        bob = log_on(port, "Bob Baker", "bpw")
        for c in (ann, bob):
            c.say("m", "MESSAGES [")
        ann.say("b", "BATCH:")
        bob.say("b", "The MAILBAG is in use at another node")
        bob.wait("MESSAGES [")
        ann.say("q", "MESSAGES [")
        ann.say("q", th.MAIN_PROMPT)
        ts.log_off(ann)
        bob.say("b", "BATCH:")
        bob.say("p", "The MAILBAG is empty!")
        bob.say("q", "MESSAGES [")
        bob.say("q", th.MAIN_PROMPT)
        ts.log_off(bob)


def test_a_hung_node_is_ended_once_its_caller_has_gone():
    """A node that hangs (stopped here) and whose caller hangs up is ended
    by the host once the hung node time has passed (a minute unless set),
    and its place is free again."""
    with h.Setup("host-nodes-hung") as t:
        t.write("ORVANTEX.NOD", "nodes = 1\nhung node seconds = 4\n")
        term, port = th.board(t)
        c = tl.Caller(port)
        c.wait(th.NAME_PROMPT, timeout=30)
        pid = node_pids(t)[1]
        os.kill(pid, signal.SIGSTOP)
        dropped = time.monotonic()
        c.drop()
        assert b"busy" in th.busy_answer(port)  # the hung node still holds the place
        h.poll_until(lambda: not h.process_alive(pid), "the hung node ended", timeout=30)
        assert time.monotonic() - dropped >= 4, "ended before its time"
        again = tl.Caller(port)
        again.wait(th.NAME_PROMPT, timeout=30)
        again.drop()


if __name__ == "__main__":
    h.run(test_two_nodes_a_busy_third_and_a_killed_node, test_the_sysop_chats_with_node_2_while_node_1_is_busy,
          test_who_is_on_and_a_page_to_another_node, test_a_nodes_console_and_leaving_host_mode_with_callers_on,
          test_one_caller_has_the_mailbag_at_a_time, test_a_hung_node_is_ended_once_its_caller_has_gone,
          test_recycle_bat_runs_after_each_call_on_a_node)
