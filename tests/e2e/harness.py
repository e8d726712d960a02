"""Shared machinery of the whole-program tests: orvantex in a real terminal.

Each test starts the real program in a tmux server of its own (a socket file
in a scratch directory of its own, so two tests or two copies of the suite
never meet), talks to it with send-keys and reads it back with capture-pane.
Remote systems are TCP servers on 127.0.0.1 with ports the kernel picks.
Every wait polls for its condition; fixed sleeps are left only where the
pause itself is what is being tested.

Only the Python standard library and tmux are needed.
"""
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures"))

COLUMNS, ROWS = 80, 25
STATUS_ROW = 24  # the session's status line, counted from 0
POLL = 0.02  # seconds between looks at the screen
TIMEOUT = 10.0  # default for every wait; a wait ends as soon as its condition holds

MAIN_MENU = "MAIN MENU"
# An ORVANTEX.PRO with one definition: the main menu shows no WARNING (a file
# without definitions gives it, as a missing one does).
PROTOCOLS = "name Xmodem\r\nhotkey X\r\nupload ktr S%PORT %FILE\r\ndownload ktr R%PORT %FILE\r\n"
PRESS_ANY_KEY = "Press any key"


def build_dir():
    """The build directory from the command line (first argument not an option)."""
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    return os.path.abspath(args[0] if args else "build")


def program():
    return os.path.join(build_dir(), "orvantex")


def fixture(*parts):
    return os.path.join(FIXTURES, *parts)


def board_file(name):
    """An ANSI fixture as a board sends it: every line end as CR LF."""
    with open(fixture("ansi", name), "rb") as f:
        data = f.read()
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def poll_until(cond, what, timeout=TIMEOUT, detail=lambda: ""):
    """Calls cond until it returns something true and returns that; fails
    with `what` (and detail(), e.g. the screen) after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError("timed out waiting for %s%s" % (what, detail()))
        time.sleep(POLL)


def holds_for(cond, what, seconds, detail=lambda: ""):
    """Checks that cond stays true for the whole period: for things that must
    NOT happen (a swallowed key), where there is no event to wait for."""
    end = time.monotonic() + seconds
    while True:
        if not cond():
            raise AssertionError("%s%s" % (what, detail()))
        if time.monotonic() >= end:
            return
        time.sleep(POLL)


def passes_within(check, timeout=TIMEOUT):
    """Runs check (which asserts) until it passes, for screens that are drawn
    in steps; the last failure is reported if it never passes."""
    end = time.monotonic() + timeout
    while True:
        try:
            return check()
        except AssertionError:
            if time.monotonic() >= end:
                raise
        time.sleep(POLL)


class Scratch:
    """A temporary directory of one test: `home` is the program's home (and
    working) directory; the tmux socket and the launcher's files sit beside
    it so the program never sees them."""

    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix="orvx-%s-" % name)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)

    def path(self, name):
        return os.path.join(self.home, name)

    def write(self, name, data=None):
        # An ORVANTEX.PRO written without text gets one definition, so that
        # "no protocol warning in the way" holds.
        if data is None:
            data = PROTOCOLS if name == "ORVANTEX.PRO" else b""
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def clean_env(home, com1="modem", **extra):
    """The program's whole environment: nothing of the caller's leaks in.
    COM1 is the built-in virtual modem unless com1 is None."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "COMSPEC": "/bin/sh",
    }
    if com1 is not None:
        env["ORVANTEX_COM1"] = com1
    env.update(extra)
    return env


SGR = re.compile(r"\x1b\[([0-9;]*)m")
# SGR colour parameters: first code, colour number it stands for, foreground?
SGR_COLOURS = ((30, 0, True), (90, 8, True), (40, 0, False), (100, 8, False))


def apply_sgr(params, fg, bg, bold):
    """One SGR sequence's parameters applied to (fg, bg, bold); None is the
    terminal's default colour."""
    i = 0
    while i < len(params):
        p = params[i]
        if p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:  # 256-colour form
            if p == 38:
                fg = params[i + 2]
            else:
                bg = params[i + 2]
            i += 3
            continue
        if p == 0:
            fg, bg, bold = None, None, False
        elif p in (1, 22):
            bold = p == 1
        elif p in (39, 49):
            fg, bg = (None, bg) if p == 39 else (fg, None)
        else:
            for first, colour, is_fg in SGR_COLOURS:
                if first <= p < first + 8:
                    fg, bg = (p - first + colour, bg) if is_fg else (fg, p - first + colour)
        i += 1
    return fg, bg, bold


def parse_cells(text):
    """capture-pane -e output as rows of (char, fg, bg), colours as ANSI
    numbers 0..15; the terminal's default colours count as light grey on
    black, bold lifts a dark foreground to its bright form."""
    rows = []
    fg, bg, bold = None, None, False
    for line in text.split("\n"):
        row = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                fg, bg, bold = apply_sgr(params, fg, bg, bold)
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


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has ended; only its parent can reap it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def cpu_seconds(pid):
    """User plus system CPU time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Terminal:
    """orvantex in an 80x25 tmux pane on a tmux server of its own.

    The pane runs a small launcher script that records the terminal settings
    before and after the program and its exit code, and then keeps the pane
    open, so the last screen can still be read after the program ended."""

    def __init__(self, home, workdir, name="orvx"):
        self.home = home
        self.workdir = workdir
        self.socket = os.path.join(workdir, "tmux.sock")
        self.target = name
        self.server_pid = None
        self.pid = None
        self._files = {k: os.path.join(workdir, k) for k in ("before", "after", "rc", "pid")}
        self._config = os.path.join(workdir, "tmux.conf")
        with open(self._config, "w") as f:
            f.write("set -g status off\n")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, "-f", self._config] + list(args),
                              check=check, capture_output=True, text=True)

    def start(self, env, args=()):
        """Starts the program with exactly env (see clean_env) in home; once
        per terminal. Returns when the program's pid is known."""
        inner = "echo $$ > %s; exec env -i %s %s %s" % (
            shlex.quote(self._files["pid"]), " ".join(shlex.quote("%s=%s" % kv) for kv in env.items()),
            shlex.quote(program()), " ".join(shlex.quote(a) for a in args))
        script = os.path.join(self.workdir, "launch.sh")
        with open(script, "w") as f:
            f.write("cd %s || exit 1\n" % shlex.quote(self.home))
            f.write("stty -g > %s\n" % shlex.quote(self._files["before"]))
            f.write("sh -c %s\n" % shlex.quote(inner))
            f.write("echo $? > %s.tmp && mv %s.tmp %s\n" % ((shlex.quote(self._files["rc"]),) * 3))
            f.write("stty -g > %s.tmp && mv %s.tmp %s\n" % ((shlex.quote(self._files["after"]),) * 3))
            f.write("exec sleep 600\n")
        self.tmux("new-session", "-d", "-s", self.target, "-x", str(COLUMNS), "-y", str(ROWS),
                  "sh " + shlex.quote(script))
        self.server_pid = int(self.tmux("display", "-p", "-t", self.target, "#{pid}").stdout.strip())
        self.pid = int(poll_until(lambda: self._read("pid"), "the program to start").strip())
        return self

    def _read(self, name):
        try:
            with open(self._files[name]) as f:
                text = f.read()
        except FileNotFoundError:
            return None
        return text if text.endswith("\n") else None

    # --- Reading the screen ---

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.target).stdout

    def rows(self):
        """The 25 rows, each padded to 80 columns."""
        lines = self.screen().split("\n")
        return [(l + " " * COLUMNS)[:COLUMNS] for l in (lines + [""] * ROWS)[:ROWS]]

    def status_line(self):
        return self.rows()[STATUS_ROW]

    def cells(self):
        """The screen with colours: rows of (char, fg, bg)."""
        return parse_cells(self.tmux("capture-pane", "-p", "-e", "-N", "-t", self.target).stdout)

    def _screen_detail(self):
        return "; screen:\n" + self.screen()

    def _wait_view(self, read, pred, what, timeout):
        def look():
            view = read()
            return view if pred(view) else None
        return poll_until(look, what, timeout, self._screen_detail)

    def wait_for(self, pred, what, timeout=TIMEOUT):
        """Polls the screen until pred(screen text) holds; returns that screen."""
        return self._wait_view(self.screen, pred, what, timeout)

    def wait_rows(self, pred, what, timeout=TIMEOUT):
        """Polls until pred(rows) holds; returns those rows."""
        return self._wait_view(self.rows, pred, what, timeout)

    def wait_text(self, text, timeout=TIMEOUT):
        return self.wait_for(lambda s: text in s, repr(text), timeout)

    def wait_gone(self, text, timeout=TIMEOUT):
        return self.wait_for(lambda s: text not in s, "%r to go" % text, timeout)

    def wait_status(self, text, timeout=TIMEOUT):
        return self.wait_rows(lambda r: text in r[STATUS_ROW], "%r on the status line" % text, timeout)

    def stays(self, pred, what, seconds):
        """Checks that pred(screen) holds throughout `seconds`."""
        holds_for(lambda: pred(self.screen()), what, seconds, self._screen_detail)

    # --- Typing ---

    def keys(self, *k):
        """tmux key names: "Enter", "M-h", "C-r", "Escape", ..."""
        self.tmux("send-keys", "-t", self.target, *k)

    def type_text(self, text):
        self.tmux("send-keys", "-t", self.target, "-l", text)

    def type_echoed(self, text, piece=8):
        """Types text in pieces, each once the one before is echoed on the
        screen: the keyboard buffer holds 15 keys."""
        for i in range(0, len(text), piece):
            self.type_text(text[i:i + piece])
            self.wait_text(text[:i + piece])

    # --- The main menu ---

    def to_main_menu(self):
        """Waits for the main menu, first passing the warning a fresh home
        gives (no ORVANTEX.PRO); returns the screen."""
        s = self.wait_for(lambda s: MAIN_MENU in s or PRESS_ANY_KEY in s, "the main menu")
        if PRESS_ANY_KEY in s:
            self.keys("Space")
            s = self.wait_for(lambda s: MAIN_MENU in s and PRESS_ANY_KEY not in s, "the main menu")
        return s

    def dial(self, remote, online=" Online "):
        """From the main menu: Terminal Mode, ATDT to the remote; returns the
        remote's side of the connection once `online` is on the screen."""
        self.keys("T")
        self.wait_text("Terminal Mode")
        self.type_echoed("ATDT127.0.0.1:%d" % remote.port)
        self.keys("Enter")
        conn = remote.next_connection()
        if online:
            self.wait_text(online)
        return conn

    def hang_up(self):
        """Alt+H and Yes, back to the main menu."""
        self.hang_up_to(MAIN_MENU)

    def hang_up_to(self, text):
        """Alt+H and Yes, until text (what the program goes back to) shows."""
        self.keys("M-h")
        self.wait_text("Hang-up?")
        self.keys("Y")
        self.wait_text(text)

    # --- The program's end ---

    def exit_code(self):
        """The program's exit code, or None while it runs."""
        rc = self._read("rc")
        return None if rc is None else int(rc)

    def wait_exit(self, timeout=TIMEOUT):
        code = poll_until(lambda: self._read("rc"), "the program to end", timeout, self._screen_detail)
        poll_until(lambda: self._read("after"), "the terminal settings after the end", timeout)
        return int(code)

    def assert_terminal_restored(self):
        assert self._read("before") == self._read("after"), "terminal settings not restored"
        assert self.tmux("display", "-p", "-t", self.target, "#{cursor_flag}").stdout.strip() == "1", \
            "cursor left hidden"
        assert self.tmux("display", "-p", "-t", self.target, "#{alternate_on}").stdout.strip() == "0", \
            "still on the program's screen"

    def close(self):
        """Ends this tmux server (only this one: by its socket) and waits for
        it and the program to go; the program is killed by its pid if it
        outlives the hang-up."""
        self.tmux("kill-server", check=False)
        for pid in (self.server_pid, self.pid):
            if pid is None:
                continue
            try:
                poll_until(lambda: not process_alive(pid), "process %d to end" % pid, timeout=3)
            except AssertionError:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


class Connection:
    """One call accepted by a Remote: what arrived, and whether the program
    closed it.

    With xon_xoff, XON (11h) and XOFF (13h) are flow control, not data: the
    program sends them whenever its receive ring crosses a mark, so they can
    fall between any two typed characters. They are kept apart (and
    otherwise ignored: this remote does not pause), so that a typed word can
    be found in what arrived."""

    XON, XOFF = 0x11, 0x13

    def __init__(self, sock, xon_xoff=False):
        self.sock = sock
        self.xon_xoff = xon_xoff
        self._received = b""
        self.flow_control = 0  # XON and XOFF bytes taken out
        self._lock = threading.Lock()
        self.closed_by_peer = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.closed_by_peer.set()
                return
            flow = 0
            if self.xon_xoff:
                n = len(data)
                data = data.replace(bytes([self.XON]), b"").replace(bytes([self.XOFF]), b"")
                flow = n - len(data)
            with self._lock:
                self._received += data
                self.flow_control += flow

    def send(self, data):
        self.sock.sendall(data)

    def received(self):
        with self._lock:
            return self._received

    def forget_received(self):
        with self._lock:
            self._received = b""

    def wait_received(self, data, what=None, timeout=TIMEOUT):
        poll_until(lambda: data in self.received(), what or "%r at the remote" % data, timeout,
                   lambda: "; received %r" % self.received()[-200:])

    def wait_closed(self, what="the program to drop the connection", timeout=TIMEOUT):
        if not self.closed_by_peer.wait(timeout):
            raise AssertionError(what)

    def close(self):
        """The remote hangs up."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Remote:
    """A TCP server on 127.0.0.1 (port chosen by the kernel) playing the
    remote system; calls are accepted one after another. xon_xoff: see
    Connection."""

    def __init__(self, xon_xoff=False):
        self.xon_xoff = xon_xoff
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self._calls = []
        self._taken = 0
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._cond:
                self._calls.append(Connection(conn, self.xon_xoff))
                self._cond.notify_all()

    def next_connection(self, timeout=TIMEOUT):
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._calls) > self._taken, timeout):
                raise AssertionError("the modem never connected")
            self._taken += 1
            return self._calls[self._taken - 1]

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        for c in self._calls:
            c.close()
        self._thread.join(2)


# Fields of the configuration record and of its default directory entry.
CONFIG_SIZE = 2380
DEFAULT_ENTRY = 29
BLOCK_FRAME = bytes([0xB1] * 8)
LINE_FRAME = bytes([0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xCD, 0xD4, 0xB3])
DEFAULT_COLOURS = (11, 0, 11, 1, 0, 3)
TELETYPE, ANSI_BBS, VIEWDATA = 0, 1, 2


def config_record(colours=DEFAULT_COLOURS, frame=BLOCK_FRAME, alarm=False, baud=1200, data_bits=8,
                  stop_bits=1, handshake=1, terminal=ANSI_BBS, dest_bs=False, dial_time=50):
    """An ORVANTEX.CNF: the given colours, frame and default entry on COM1,
    redial delay 10, one flash-back page; every other byte zero."""
    rec = bytearray(CONFIG_SIZE)
    struct.pack_into("<6H", rec, 0, *colours)
    rec[12:12 + len(frame)] = frame
    struct.pack_into("<H", rec, 21, 1)  # COM1
    rec[24] = 1 if alarm else 0
    struct.pack_into("<HH", rec, 25, 10, 1)  # redial delay, flash-back pages
    e = DEFAULT_ENTRY
    struct.pack_into("<HHH", rec, e + 90, 1, baud, data_bits)  # prefix, speed, data bits
    struct.pack_into("<H", rec, e + 97, stop_bits)
    rec[e + 99] = handshake
    rec[e + 100] = terminal
    rec[e + 105] = 1 if dest_bs else 0
    struct.pack_into("<H", rec, e + 107, dial_time)
    return bytes(rec)


# --- Running a test file ---

class _Stopped(Exception):
    pass


def _on_term(signum, frame):
    raise _Stopped("stopped by signal %d" % signum)


def run(*cases):
    """Runs each case (a function of no arguments) in turn, prints PASS or
    FAIL for each and exits 1 if any failed. A SIGTERM (the runner's
    timeout) still runs every case's clean-up. `--list` prints the cases'
    names; `--case=NAME` runs that case alone (so the runner can run the
    cases of one file side by side)."""
    if "--list" in sys.argv:
        for case in cases:
            print(case.__name__)
        sys.exit(0)
    only = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--case=")]
    if only:
        cases = [c for c in cases if c.__name__ in only]
        if len(cases) != len(set(only)):
            print("FAIL no case named %s" % ", ".join(only))
            sys.exit(1)
    signal.signal(signal.SIGTERM, _on_term)
    signal.signal(signal.SIGHUP, _on_term)
    if not shutil.which("tmux"):
        print("FAIL tmux is missing")
        sys.exit(1)
    if not os.access(program(), os.X_OK):
        print("FAIL no program at %s" % program())
        sys.exit(1)
    failed = 0
    for case in cases:
        t0 = time.monotonic()
        try:
            case()
            print("PASS %s (%.1f s)" % (case.__name__, time.monotonic() - t0), flush=True)
        except _Stopped:
            print("FAIL %s: stopped" % case.__name__, flush=True)
            sys.exit(1)
        except Exception:
            failed += 1
            print("FAIL %s (%.1f s)" % (case.__name__, time.monotonic() - t0), flush=True)
            traceback.print_exc(file=sys.stdout)
    sys.exit(1 if failed else 0)


class Setup:
    """A scratch home, a terminal and remotes for one case; ends all of them
    on leaving the with block, whatever happened:

        with Setup("ansi") as t:
            t.write("ORVANTEX.PRO", h.PROTOCOLS)
            term = t.start()
            remote = t.remote()
    """

    def __init__(self, name):
        self.name = name
        self.scratch = Scratch(name)
        self.home = self.scratch.home
        self.path = self.scratch.path
        self.write = self.scratch.write
        self.terminals = []
        self.remotes = []

    def __enter__(self):
        return self

    def terminal(self):
        """A terminal (tmux server) of its own, not yet started."""
        workdir = os.path.join(self.scratch.root, "t%d" % len(self.terminals))
        os.mkdir(workdir)
        t = Terminal(self.home, workdir)
        self.terminals.append(t)
        return t

    def start(self, env=None, args=(), **env_extra):
        """The program in a new terminal with clean_env(home) (plus env_extra)
        or exactly env."""
        return self.terminal().start(env if env is not None else clean_env(self.home, **env_extra), args)

    def remote(self, xon_xoff=False):
        r = Remote(xon_xoff)
        self.remotes.append(r)
        return r

    def __exit__(self, *exc):
        for t in self.terminals:
            t.close()
        for r in self.remotes:
            r.close()
        self.scratch.remove()
        return False

