#!/usr/bin/env python3
"""The message base end to end: three telnet callers one after the other on
the sample board. Ann leaves Bob a private message and everybody a public
one; Bob is told of his mail at log-on, reads it, answers it privately and
kills it; Cat sees the public message, only the header line of the private
answer, and FIND does not find it. On a base of 200,000 messages the MAIL
reader's walk from the first personal message to the last, and a FIND that
finds nothing, each answer within 2 seconds.
"""
import os
import shutil
import struct
import time

import harness as h
import test_host as th


def clear_user(name, password):
    """A user record of the older kind (password in clear): it logs on."""
    rec = bytearray(73)
    rec[0:len(name)] = name.encode()
    rec[41:41 + len(password)] = password.encode()
    rec[58] = 5  # level
    return bytes(rec)


def log_on(t, port, n, name, password):
    c = th.telnet(t, port, n)
    c.wait_text(th.NAME_PROMPT)
    c.answer(name, "Password:")
    c.answer(password, "Checking for personal mail")
    return c


def last_line(c):
    lines = c.screen().rstrip().splitlines()
    return lines[-1] if lines else ""


def log_off(c, term):
    c.type_text("q")
    c.keys("Enter")
    h.poll_until(lambda: last_line(c).startswith(th.MAIN_PROMPT), "the main menu", detail=c.screen)
    c.answer("g", "Log-off? Y/N:")
    c.answer("y", "Leave a message for the Sysop? Y/N:")
    c.answer("n", "Goodbye.")
    c.wait_text("Connection closed by foreign host.")
    term.wait_text(th.WAITING)


def post(c, to, subject, private, lines):
    c.answer("p", "Message to:")
    c.answer(to, "Subject:")
    if private is None:
        c.answer(subject, "01:")
    else:
        c.answer(subject, "Private? Y/N:")
        c.answer(private, "01:")
    for i, line in enumerate(lines):
        c.answer(line, "%02d:" % (i + 2))
    c.answer(".", "EDITOR:")
    c.answer("s", "Message Saved!")
    # The menu line of the previous post is still on the screen: wait for the
    # new one at the bottom.
    h.poll_until(lambda: last_line(c).startswith("MESSAGES ["), "the messages menu", detail=c.screen)
    return c.screen()


def test_private_and_public_messages():
    with h.Setup("host-messages") as t:
        for name in os.listdir(th.SAMPLES):
            shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
        t.write("USER.HST", clear_user("ANN ABLE", "APW") + clear_user("BOB BAKER", "BPW") +
                clear_user("CAT COLE", "CPW"))
        term, port = th.board(t)

        ann = log_on(t, port, 1, "ann able", "apw")
        ann.wait_text("No new mail for you.")
        ann.answer("m", "MESSAGES [0]:")
        post(ann, "bob baker", "Just for Bob", "y", ["the key is under the mat"])
        s = post(ann, "all", "Hello board", None, ["hello everybody"])
        assert "MESSAGES [2]:" in s, s
        log_off(ann, term)
        idx = open(t.path("MESSAGE.IDX"), "rb").read()
        assert len(idx) == 2 * 142 and idx[135] == 1 and idx[142 + 135] == 0, idx
        assert open(t.path("1.MSG"), "rb").read() == b"the key is under the mat\r\n"

        bob = log_on(t, port, 2, "bob baker", "bpw")
        bob.wait_text("You have 1 New message - Read it now? Y/N:")
        s = bob.answer("y", "MAIL:")
        assert "the key is under the mat" in s and "< PRIVATE >" in s, s
        bob.answer("r", "Reply to: Just for Bob")
        bob.wait_text("Private? Y/N:")
        bob.answer("y", "01:")
        bob.answer("thanks ann", "02:")
        bob.answer(".", "EDITOR:")
        bob.answer("s", "Message Saved!")
        bob.wait_text("MAIL:")
        bob.answer("k", "Are you sure? Y/N?:")
        bob.answer("y", "Message erased!")
        bob.answer("q", th.MAIN_PROMPT)
        bob.answer("m", "MESSAGES [2]:")
        bob.answer("r", "Read message No:")
        s = bob.answer("1", "READ:")
        assert "hello everybody" in s, s
        bob.answer("q", "MESSAGES [2]:")
        log_off(bob, term)
        assert not os.path.exists(t.path("1.MSG"))

        cat = log_on(t, port, 3, "cat cole", "cpw")
        cat.wait_text("No new mail for you.")
        cat.answer("m", "MESSAGES [2]:")
        cat.answer("r", "Read message No:")
        s = cat.answer("1", "READ:")
        assert "hello everybody" in s, s
        cat.answer("n", "< PRIVATE >")
        s = cat.wait_text("READ:")
        assert "thanks ann" not in s and "Just for Bob" not in s, s
        cat.answer("q", "MESSAGES [2]:")
        cat.answer("f", "From:")
        cat.answer("bob", "To:")
        cat.answer("", "Subject:")
        s = cat.answer("", "End of messages!")
        found = s[s.rindex("Please wait..."):]
        assert "Message:" not in found and "thanks ann" not in found, s
        assert "thanks ann" not in term.screen()
        cat.wait_text("MESSAGES [2]:")
        log_off(cat, term)



def test_page_chat_and_hang_up():
    with h.Setup("host-chat") as t:
        for name in os.listdir(th.SAMPLES):
            shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
        t.write("USER.HST", clear_user("ANN ABLE", "APW"))
        term, port = th.board(t)
        term.wait_status("(L)ocal, (N)ull-modem, (C)hat on/off, (E)xit")  # the sysop's keys
        term.keys("c")  # the sysop takes chat requests
        term.wait_status("CHAT ON")

        ann = log_on(t, port, 1, "ann able", "apw")
        ann.wait_text(th.MAIN_PROMPT)
        term.wait_status("CHAT ON")
        ann.answer("c", "Paging the Sysop")
        term.wait_status("Press [SPACE] if you wish to chat with the caller")
        term.keys("Space")
        ann.wait_text("[Sysop on-line]")
        term.wait_status("Press [ESC] to end chat")
        ann.type_text("hi sysop")
        term.wait_text("hi sysop")
        term.type_text("hello ann")
        ann.wait_text("hello ann")
        term.keys("Escape")
        ann.wait_text("[Sysop off-line]")
        term.wait_status("CHAT ON")

        # A terminal shows Alt only with a key: the first Alt+C shows the
        # console's help line, then the flipped chat flag.
        term.keys("M-c")
        term.wait_status("HELP")
        term.wait_status("CHAT OFF")
        ann.answer("c", "Sorry - the Sysop is not available.")

        # The console's hang-up drops the caller; host mode waits again.
        term.keys("M-h")
        ann.wait_text("Connection closed by foreign host.")
        term.wait_text(th.WAITING)
        term.wait_status(" Off-line ")


def index_record(number, to):
    rec = bytearray(142)
    struct.pack_into("<HHII", rec, 0, number & 0xFFFF, number & 0xFFFF, 1200101, 9 * 3600)
    rec[12:20] = b"ANN ABLE"
    rec[53:53 + len(to)] = to.encode()
    rec[94:94 + 7] = b"subject"
    rec[137] = 1
    return bytes(rec)


def within(seconds, what, act):
    t0 = time.monotonic()
    act()
    took = time.monotonic() - t0
    assert took < seconds, "%s took %.1f s" % (what, took)
    return took


def test_a_large_base_is_walked_and_searched_at_once():
    n = 200000
    with h.Setup("host-messages-large") as t:
        # The sample board with Bob's two messages the first and the last of
        # a large base (in place of the sample's index).
        for name in os.listdir(th.SAMPLES):
            shutil.copy(os.path.join(th.SAMPLES, name), t.path(name))
        t.write("USER.HST", clear_user("ANN ABLE", "APW") + clear_user("BOB BAKER", "BPW"))
        public = index_record(2, "ALL")
        t.write("MESSAGE.IDX", index_record(1, "BOB BAKER") + public * (n - 2) + index_record(n, "BOB BAKER"))
        t.write("1.MSG", b"the first\r\n")
        t.write("%d.MSG" % (n & 0xFFFF), b"the last\r\n")
        t.write("ORVANTEX.PRO", h.PROTOCOLS)
        t.write("ORVANTEX.CNF", th.host_config(t.home))
        port = th.free_port()
        term = t.start(args=("/H",), ORVANTEX_COM1="modem:listen=127.0.0.1:%d" % port)
        term.wait_text(th.WAITING)

        bob = log_on(t, port, 1, "bob baker", "bpw")
        bob.wait_text("You have 2 New messages - Read them now? Y/N:")
        bob.answer("y", "the first")
        bob.wait_text("MAIL:")
        walk = within(2.0, "the MAIL walk", lambda: bob.answer("n", "Message: %d" % n))
        bob.wait_text("the last")
        bob.answer("q", th.MAIN_PROMPT)
        bob.answer("m", "MESSAGES [%d]:" % n)
        bob.answer("f", "From:")
        bob.answer("nobody", "To:")
        bob.answer("", "Subject:")
        find = within(2.0, "FIND", lambda: bob.answer("", "End of messages!"))
        print("%d messages: MAIL walk %.2f s, FIND %.2f s (with the screen polls)" % (n, walk, find))
        bob.wait_text("MESSAGES [%d]:" % n)
        log_off(bob, term)


if __name__ == "__main__":
    h.run(test_private_and_public_messages, test_page_chat_and_hang_up,
          test_a_large_base_is_walked_and_searched_at_once)
