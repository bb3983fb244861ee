#!/usr/bin/env python3
"""Benchmark of kalviro beside calcurse, each in an 80 x 25 pseudo-terminal.

Both programs run under faketime with the same fixed date in a fresh folder, several
runs each, interleaved, and the table shows the median, minimum and maximum of every
figure, the ratio kalviro / calcurse where the figure compares, and the targets.
A screen counts as drawn when its last part has arrived and output then stays quiet:
for kalviro's month, the header with "F1 Help", row 24 and the selected day's block in
reverse video; for calcurse, its two rows of command keys. Times run to the last byte
of that burst; the quiet wait that closes it is not counted.
Standard library only; every wait has a timeout and the children are killed at the end.
With kalviro-sync built beside kalviro (or --sync alone), the sync's figures against a Radicale
started on loopback, beside vdirsyncer on the same collection.
"""
import argparse
import codecs
import fcntl
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLUMNS = 25, 80
FAKE_DATE = "1990-03-15 11:00:00"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# xterm key sequences
TAB, PG_DN, PG_UP, ESC = b"\t", b"\x1b[6~", b"\x1b[5~", b"\x1b"
CTRL_RIGHT, CTRL_LEFT = b"\x1b[1;5C", b"\x1b[1;5D"
UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"

START_QUIET = 0.020  # the first screen is the burst before 20 ms of silence
KEY_QUIET = 0.050    # a key's answer is the burst before 50 ms of silence

BLANK = (" ", False)


class Screen:
    """Just enough of a terminal to read back what a program drew: each cell holds
    its character and whether it shows in reverse video."""

    CSI = re.compile(r"\x1b\[([?>=]?)([0-9;:]*)[ -/]*([@-~])")
    OTHER = re.compile(r"\x1b(\][^\x07\x1b]*(\x07|\x1b\\)|[()*+][0-9A-Za-z]|[ -/]*[0-~])")

    def __init__(self):
        self.cells = [[BLANK] * COLUMNS for _ in range(ROWS)]
        self.row = self.col = 0
        self.reverse = False
        self.application_cursor = False  # DECCKM: xterm then sends arrows as ESC O x
        self.pending = ""
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")

    def text(self, row):
        return "".join(ch for ch, _ in self.cells[row])

    def reverse_text(self, row):
        """The row with every cell that is not in reverse video blank."""
        return "".join(ch if reverse else " " for ch, reverse in self.cells[row])

    def feed(self, data):
        text = self.pending + self.decoder.decode(data)
        self.pending = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                match = self.CSI.match(text, i) or self.OTHER.match(text, i)
                if not match:  # sequence split across reads
                    self.pending = text[i:]
                    return
                if match.re is self.CSI:
                    self.csi(*match.groups())
                elif match.group(0) == "\x1bM":
                    self.row = max(self.row - 1, 0)
                i = match.end()
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.line_feed()
            elif ch == "\b":
                self.col = max(self.col - 1, 0)
            elif ch == "\t":
                self.col = min((self.col // 8 + 1) * 8, COLUMNS - 1)
            elif ch >= " ":
                self.put(ch)
            i += 1

    def csi(self, private, params, final):
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")]
        if not private and final == "m":
            for number in numbers:
                if number in (0, 7, 27):
                    self.reverse = number == 7
        elif not private:
            self.control(final, numbers)
        elif private == "?" and final in "hl" and 1 in numbers:
            self.application_cursor = final == "h"

    def line_feed(self):
        if self.row == ROWS - 1:
            self.cells = self.cells[1:] + [[BLANK] * COLUMNS]
        else:
            self.row += 1

    def put(self, ch):
        if self.col >= COLUMNS:  # deferred wrap, as xterm does
            self.col = 0
            self.line_feed()
        self.cells[self.row][self.col] = (ch, self.reverse)
        self.col += 1
        self.last = ch

    def control(self, final, p):
        n = max(p[0], 1)
        row, col = self.row, min(self.col, COLUMNS - 1)
        if final in "Hf":
            self.row = min(max(p[0], 1), ROWS) - 1
            self.col = min(max(p[1] if len(p) > 1 else 1, 1), COLUMNS) - 1
        elif final == "A":
            self.row = max(row - n, 0)
        elif final == "B":
            self.row = min(row + n, ROWS - 1)
        elif final == "C":
            self.col = min(col + n, COLUMNS - 1)
        elif final == "D":
            self.col = max(col - n, 0)
        elif final == "G":
            self.col = min(n, COLUMNS) - 1
        elif final == "d":
            self.row = min(n, ROWS) - 1
        elif final == "b":  # repeat the last character
            for _ in range(n):
                self.put(getattr(self, "last", " "))
        elif final == "X":
            self.cells[row][col:col + n] = [BLANK] * len(self.cells[row][col:col + n])
        elif final == "K":
            span = {0: (col, COLUMNS), 1: (0, col + 1), 2: (0, COLUMNS)}.get(p[0], (0, 0))
            self.cells[row][span[0]:span[1]] = [BLANK] * (span[1] - span[0])
        elif final == "J":
            rows = {0: range(row + 1, ROWS), 1: range(0, row), 2: range(ROWS)}.get(p[0], [])
            self.control("K", [p[0]])
            for r in rows:
                self.cells[r] = [BLANK] * COLUMNS
        elif final == "@":
            line = self.cells[row]
            self.cells[row] = (line[:col] + [BLANK] * n + line[col:])[:COLUMNS]
        elif final == "P":
            line = self.cells[row]
            self.cells[row] = line[:col] + line[col + n:] + [BLANK] * min(n, COLUMNS - col)


def clear_stale_faketime():
    """The faketime wrapper names its semaphore and shared memory after its pid and
    leaves them behind when it is killed; a later wrapper given the same pid then
    fails to start ("sem_open: File exists"). Those of ended processes go."""
    for name in os.listdir("/dev/shm"):
        prefix, _, pid = name.rpartition("_")
        if prefix not in ("faketime_shm", "sem.faketime_sem") or not pid.isdigit():
            continue
        if not os.path.exists(f"/proc/{pid}"):
            try:
                os.unlink(os.path.join("/dev/shm", name))
            except OSError:
                pass


class Program:
    """One program on its own pseudo-terminal, run through faketime in folder."""

    def __init__(self, argv, folder, comm):
        clear_stale_faketime()
        self.comm = comm[:15]
        self.screen = Screen()
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder,
               "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        self.t_start = time.perf_counter()
        self.child = os.fork()
        if self.child == 0:
            try:
                os.close(master)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in range(3):
                    os.dup2(slave, fd)
                os.chdir(folder)
                os.execvpe("faketime", ["faketime", FAKE_DATE] + argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        self.fd = master
        self.pid = None

    def read_burst(self, quiet, timeout, until=None):
        """Reads until output is quiet for `quiet` seconds (after `until` holds, if
        given) or `timeout` passes. Gives the byte count and the time of the last byte."""
        count, last = 0, None
        deadline = time.perf_counter() + timeout
        while True:
            now = time.perf_counter()
            if now >= deadline:
                break
            ready = until is None or until(self.screen)
            wait = min(quiet, deadline - now) if ready and last is not None else deadline - now
            if not select.select([self.fd], [], [], wait)[0]:
                if ready and last is not None:
                    break
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # the program ended
                break
            if not data:
                break
            last = time.perf_counter()
            count += len(data)
            self.screen.feed(data)
        return count, last

    def drain(self):
        """Reads what is already waiting, without waiting for more."""
        for _ in range(100):
            if not select.select([self.fd], [], [], 0)[0]:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            self.screen.feed(data)

    def key(self, data, until=None, quiet=KEY_QUIET, timeout=3.0):
        """Sends one key; gives the bytes of its answer and the time to its last byte.
        With until, the answer goes on at least until until(screen) holds."""
        if self.screen.application_cursor and re.fullmatch(rb"\x1b\[[A-D]", data):
            data = b"\x1bO" + data[2:]
        self.drain()  # what came before the key is not its answer
        sent = time.perf_counter()
        os.write(self.fd, data)
        count, last = self.read_burst(quiet, timeout, until)
        if until and not until(self.screen):
            return count, None
        return count, (last - sent if last else None)

    def find_pid(self):
        """faketime runs the program as its child: the process named comm under ours."""
        for _ in range(200):
            parents = {}
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        with open(f"/proc/{entry}/stat") as f:
                            stat = f.read()
                        with open(f"/proc/{entry}/comm") as f:
                            comm = f.read().strip()
                    except OSError:
                        continue
                    parents[int(entry)] = (int(stat.rsplit(")", 1)[1].split()[1]), comm)
            for pid, (ppid, comm) in parents.items():
                chain, up = pid, 0
                while chain in parents and chain != self.child and up < 10:
                    chain, up = parents[chain][0], up + 1
                if chain == self.child and comm == self.comm:
                    self.pid = pid
                    return pid
            time.sleep(0.01)
        raise RuntimeError(f"no process {self.comm} under {self.child}")

    def tasks(self):
        return os.listdir(f"/proc/{self.pid}/task")

    def cpu_ns(self):
        """CPU time of all threads, from schedstat (nanoseconds)."""
        total = 0
        for task in self.tasks():
            with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total

    def status(self, field, task=None):
        path = f"/proc/{self.pid}/task/{task}/status" if task else f"/proc/{self.pid}/status"
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def wakeups(self):
        return sum(self.status("voluntary_ctxt_switches", t) for t in self.tasks())

    def idle(self, seconds):
        """CPU as % of one core and wake-ups per second while no key comes."""
        self.read_burst(KEY_QUIET, 1.0)
        cpu, wakes, t = self.cpu_ns(), self.wakeups(), time.perf_counter()
        deadline = t + seconds
        while (remaining := deadline - time.perf_counter()) > 0:  # drain, answer nothing
            self.read_burst(remaining, remaining)
        elapsed = time.perf_counter() - t
        return ((self.cpu_ns() - cpu) / 1e9 / elapsed * 100,
                (self.wakeups() - wakes) / elapsed)

    def end(self, timeout=3.0):
        """Waits for the program to leave; gives its exit status, or None when it had
        to be killed."""
        status = None
        deadline = time.perf_counter() + timeout
        while self.child and time.perf_counter() < deadline:
            self.read_burst(0.05, 0.05)
            done, code = os.waitpid(self.child, os.WNOHANG)
            if done:
                self.child, status = None, os.waitstatus_to_exitcode(code)
        self.kill()
        return status

    def kill(self):
        if self.child:  # faketime and the program share the session's process group
            for kill, pid in ((os.killpg, self.child), (os.kill, self.pid)):
                try:
                    if pid:
                        kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            os.waitpid(self.child, 0)
            self.child = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def start(argv, folder, comm, ready):
    """Starts a program; gives it and the time to the last byte of its first screen."""
    program = Program(argv, folder, comm)
    try:
        count, last = program.read_burst(START_QUIET, 5.0, ready)
        if not ready(program.screen):
            shown = [program.screen.text(r).rstrip() for r in range(ROWS)]
            raise RuntimeError(f"{comm} showed no complete first screen in 5 s, only:\n" +
                               ("\n".join(line for line in shown if line) or "(nothing)"))
        program.find_pid()
    except BaseException:
        program.kill()
        raise
    return program, (last - program.t_start) * 1000, count


def floor_ms():
    """What starting any program costs here: faketime running echo, to its output."""
    folder = tempfile.mkdtemp(prefix="bench-floor-")
    program = Program(["echo", "F1 Help"], folder, "echo")
    try:
        _, last = program.read_burst(START_QUIET, 5.0)
        return None if last is None else (last - program.t_start) * 1000
    finally:
        program.kill()
        shutil.rmtree(folder, ignore_errors=True)


def ms(pair):
    return None if pair[1] is None else pair[1] * 1000


def on_screen(program, text):
    return any(text in program.screen.text(r) for r in range(ROWS))


def check(condition, what):
    if not condition:
        raise RuntimeError("unexpected screen: " + what)


def month(header):
    """Whether kalviro's month screen is whole: header, last row, selected block."""
    return lambda s: (header in s.text(0) and "F1 Help" in s.text(0) and
                      s.text(ROWS - 1).strip() and
                      any("│" in s.reverse_text(row) for row in range(1, ROWS)))


def write_month_of_pages(folder, month, days):
    """A page for every day of month (1-12) of 1990, each with an appointment line, so
    that the month screen reads them all for its marks."""
    for day in range(1, days + 1):
        lines = [b""] * ROWS
        lines[4] = b"11:45 am\xb3Y\xb3Dentist"
        with open(os.path.join(folder, "app%02d-%02d.90" % (month, day)), "wb") as page:
            page.write(b"".join(line.ljust(78) + b"\r\n" for line in lines) + b"\x1a")


def run_kalviro(binary, keys, idle_seconds, samples):
    folder = tempfile.mkdtemp(prefix="bench-kalviro-")
    model = os.path.join(REPO, "MODEL.APT")
    if os.path.exists(model):
        shutil.copy(model, folder)
    write_month_of_pages(folder, 5, 31)
    program = None
    try:
        program, start_ms, first_bytes = start([binary], folder, os.path.basename(binary),
                                                month("MARCH 1990"))
        add = lambda name, value: samples.setdefault(name, []).append(value)
        add("start", start_ms)
        add("bytes first screen", first_bytes)
        cpu, wakes = program.idle(idle_seconds)
        add("idle cpu month", cpu)
        add("wakeups month", wakes)
        add("bytes tab", program.key(TAB)[0])
        count, took = program.key(CTRL_RIGHT, month("APRIL 1990"))
        check(took is not None, "Ctrl+Right did not show April whole")
        add("bytes ctrl+right", count)
        add("key ctrl+right", took * 1000)
        page = lambda s: "4- 1-90" in s.text(0) and "F1 Help" in s.text(0)
        count, took = program.key(PG_DN, page)
        check(took is not None, "PgDn did not open the page of 1 April")
        add("bytes pgdn", count)
        add("key pgdn", took * 1000)
        cpu, wakes = program.idle(idle_seconds)
        add("idle cpu page", cpu)
        add("wakeups page", wakes)
        check(program.key(PG_UP, month("APRIL 1990"))[1], "PgUp did not go back to April")
        # May has a page on every day: the month reads them once for its marks.
        took = program.key(CTRL_RIGHT, month("MAY 1990"))[1]
        check(took is not None, "Ctrl+Right did not show May whole")
        add("key ctrl+right pages", took * 1000)
        check(program.key(CTRL_LEFT, month("APRIL 1990"))[1], "Ctrl+Left did not go back to April")
        add("bytes char", program.key(b"a")[0])
        # Each typed character is taken back by a Left, so the cursor stays on the
        # first two lines of the cell and every key changes the screen.
        cycle = [None, LEFT, DOWN, None, LEFT, UP, RIGHT, LEFT]
        for i in range(keys):
            move = cycle[i % len(cycle)]
            if move:
                add("key arrows", ms(program.key(move)))
            else:
                add("key typed", ms(program.key(bytes([ord("b") + i % 23]))))
        add("memory", program.status("VmHWM"))
        program.key(ESC)
        if on_screen(program, "has not been saved"):
            program.key(b"y")
        check(program.end() == 0, "kalviro did not end with status 0 after Esc")
    finally:
        if program:
            program.kill()
        shutil.rmtree(folder, ignore_errors=True)


def run_calcurse(calcurse, keys, idle_seconds, samples):
    folder = tempfile.mkdtemp(prefix="bench-calcurse-")
    # calcurse's main screen ends with its status bar of command keys
    ready = lambda s: "Help" in s.text(ROWS - 2) and "Quit" in s.text(ROWS - 1)
    program = None
    try:
        program, start_ms, _ = start([calcurse, "-D", folder], folder,
                                     os.path.basename(calcurse), ready)
        add = lambda name, value: samples.setdefault(name, []).append(value)
        add("start", start_ms)
        cpu, wakes = program.idle(idle_seconds)
        add("idle cpu month", cpu)
        add("wakeups month", wakes)
        moves = [RIGHT, DOWN, LEFT, UP]
        for i in range(keys):
            add("key arrows", ms(program.key(moves[i % 4])))
        add("memory", program.status("VmHWM"))
        program.key(b"q")
        if on_screen(program, "really want to quit"):
            program.key(b"y")
        check(program.end() == 0, "calcurse did not end with status 0 after q, y")
    finally:
        if program:
            program.kill()
        shutil.rmtree(folder, ignore_errors=True)


# (key, label, compared with calcurse)
FIGURES = [
    ("start", "start to first screen (ms)", True),
    ("bytes first screen", "first screen (bytes)", False),
    ("bytes char", "one typed character (bytes)", False),
    ("bytes tab", "Tab, two cells (bytes)", False),
    ("bytes pgdn", "PgDn, day page (bytes)", False),
    ("bytes ctrl+right", "Ctrl+Right, new month (bytes)", False),
    ("key arrows", "key to screen, arrows (ms)", True),
    ("key typed", "key to screen, typed chars (ms)", False),
    ("key ctrl+right", "Ctrl+Right, whole month (ms)", False),
    ("key ctrl+right pages", "Ctrl+Right, month of 31 pages (ms)", False),
    ("key pgdn", "PgDn, whole day page (ms)", False),
    ("idle cpu month", "idle CPU, month screen (%)", True),
    ("wakeups month", "wake-ups, month screen (/s)", True),
    ("idle cpu page", "idle CPU, day page (%)", False),
    ("wakeups page", "wake-ups, day page (/s)", False),
    ("memory", "peak resident memory (KiB)", True),
]


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def number(value):
    if value is None:
        return "-"
    return f"{value:.0f}" if abs(value) >= 100 else f"{value:.3g}"


def report(kalviro, calcurse, args):
    version = subprocess.run([args.calcurse, "--version"], capture_output=True, text=True,
                             timeout=5).stdout.split("\n")[0].strip()
    print(f"\nkalviro: {args.binary}\ncalcurse: {version}")
    print(f"{args.runs} runs each, interleaved; {args.idle:g} s idle; "
          f"{args.keys} keys a run; 80 x 25, TERM=xterm-256color, faketime '{FAKE_DATE}'")
    print("key-to-screen figures pool every key of every run; the others are per run\n")
    head = f"{'':32} {'kalviro':>23}   {'calcurse':>23}"
    print(head + "   ratio")
    print(f"{'':32} {'median    min    max':>23}   {'median    min    max':>23}")
    medians = {}
    for key, label, compared in FIGURES:
        k = summary(kalviro.get(key, []))
        c = summary(calcurse.get(key, [])) if compared else None
        medians[key] = (k and k[0], c and c[0])
        cells = lambda s: " ".join(f"{number(v):>7}" for v in (s or (None,) * 3))
        ratio = f"{k[0] / c[0]:.2f}" if k and c and c[0] else ""
        print(f"{label:32} {cells(k)}   {cells(c) if compared else '':>23}   {ratio}")
        missing = sum(v is None for v in kalviro.get(key, []))
        if missing:
            print(f"{'':34}({missing} kalviro samples without an answer left out)")
    floor = summary(kalviro.get("floor", []))
    if floor:
        print(f"\nfloor of the start figures: faketime running echo to its output, median "
              f"{number(floor[0])} ms (min {number(floor[1])}, max {number(floor[2])})")
    return medians


def targets(medians, kalviro):
    def at_most(key, limit):
        value = summary(kalviro.get(key, []))
        return value and value[2], limit, value is not None and value[2] <= limit

    def ratio(key, against, factor, strict=False, digits=None):
        k, c = medians[key][0], medians[against][1]
        if k is None or c is None:
            return k, None, False
        limit = c * factor
        if digits is not None:  # a 1 Hz timer gives 10 or 11 wake-ups in 10 s
            k, limit = round(k, digits), round(limit, digits)
        return k, limit, (k < limit) if strict else (k <= limit)

    rows = [
        ("start within a quarter of calcurse's (ms)", ratio("start", "start", 0.25)),
        ("idle CPU, month, at most calcurse's (%)", ratio("idle cpu month", "idle cpu month", 1)),
        ("idle CPU, day page, at most calcurse's (%)", ratio("idle cpu page", "idle cpu month", 1)),
        ("wake-ups, month, at most calcurse's (/s)",
         ratio("wakeups month", "wakeups month", 1, digits=1)),
        ("wake-ups, day page, at most calcurse's (/s)",
         ratio("wakeups page", "wakeups month", 1, digits=1)),
        ("peak memory a fifth of calcurse's (KiB)", ratio("memory", "memory", 0.2)),
        ("arrow key to screen under half (ms)", ratio("key arrows", "key arrows", 0.5, True)),
        ("typed key to screen under half (ms)", ratio("key typed", "key arrows", 0.5, True)),
        ("one typed character (bytes, max)", at_most("bytes char", 16)),
        ("Tab (bytes, max)", at_most("bytes tab", 400)),
        ("first screen under 3 KB (bytes, max)", at_most("bytes first screen", 3071)),
    ]
    print(f"\n{'target':44} {'kalviro':>9} {'limit':>9}")
    for label, (value, limit, met) in rows:
        print(f"{label:44} {number(value):>9} {number(limit):>9}   {'met' if met else 'MISSED'}")
    return all(met for _, (_, _, met) in rows)


def bench_commands(binary, runs):
    """The commands without a screen, each under faketime like the rest: agenda for
    one day beside a process that only prints a line, export of ten years of files,
    import of 1,000 events. Returns whether every target was met."""
    import datetime
    # The end-to-end tests' writer of month and page files, independent of the program's.
    sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
    sys.dont_write_bytecode = True  # no cache left in the test folder
    import calendar_fixture as fixture
    model = os.path.join(REPO, "MODEL.APT")
    library = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    preload = next(line for line in library.splitlines() if line.endswith("libfaketime.so.1"))
    environment = dict(os.environ, LD_PRELOAD=preload, FAKETIME="@" + FAKE_DATE, TZ="UTC")

    def timed(argv, folder, statuses=(0,)):
        start = time.perf_counter()
        done = subprocess.run(argv, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        took = (time.perf_counter() - start) * 1000
        if done.returncode not in statuses:
            raise RuntimeError(f"{' '.join(argv)} ended with {done.returncode}: {done.stderr!r}")
        return took, done.stdout

    # Without faketime, whose own memory would hide the import's; the days are given.
    plain = dict(os.environ, TZ="UTC")
    plain.pop("LD_PRELOAD", None)
    imported_year = ["--from", "1990-03-15", "--to", "1991-03-15"]

    def timed_memory(argv, folder, statuses=(0,)):
        """Like timed, without faketime, with the peak resident memory of the process (KiB).
        GNU time reads it: a child of this Python would start from the interpreter's own
        memory, which Linux counts into the peak across exec."""
        with tempfile.NamedTemporaryFile(mode="r") as peak:
            start = time.perf_counter()
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv,
                                  cwd=folder, env=plain, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
            took = (time.perf_counter() - start) * 1000
            memory = int(peak.read().split()[-1])
        if done.returncode not in statuses:
            raise RuntimeError(f"{' '.join(argv)} ended with {done.returncode}")
        return took, memory, done.stdout

    folder = tempfile.mkdtemp(prefix="bench-commands-")
    try:
        shutil.copy(model, folder)
        with open(os.path.join(folder, "CAL3.90"), "wb") as f:
            f.write(fixture.month_bytes(1990, 3, {15: ["Dentist", "3 pm", ""]}))
        with open(os.path.join(folder, "app03-15.90"), "wb") as f:
            f.write(fixture.page_bytes(1990, 3, 15, model, {4: "11:45 am│Y│Dentist"}))
        agenda, echo = [], []
        for _ in range(max(runs, 5) * 4):
            echo.append(timed(["echo", "Thursday 15 March 1990"], folder)[0])
            took, out = timed([binary, "agenda", "1990-03-15"], folder)
            check(b"Dentist" in out, "agenda printed no day")
            agenda.append(took)

        ten_years = os.path.join(folder, "ten-years")
        os.mkdir(ten_years)
        first = datetime.date(1990, 1, 1)
        for month in range(120):
            year, in_year = 1990 + month // 12, month % 12 + 1
            with open(os.path.join(ten_years, "CAL%d.%d" % (in_year, year - 1900)), "wb") as f:
                f.write(fixture.month_bytes(year, in_year, {d: ["Note %d" % d, "", ""] for d in (1, 15)}))
        for n in range(3650):
            day = first + datetime.timedelta(days=n)
            name = "app%02d-%02d.%02d" % (day.month, day.day, day.year - 1900)
            with open(os.path.join(ten_years, name), "wb") as f:
                f.write(fixture.page_bytes(day.year, day.month, day.day, model,
                                           {4: "09:00 am│y│Standup", 5: "02:30 pm│ │Review"}))
        exports = []
        for _ in range(max(runs, 3)):
            took, out = timed([binary, "--dir", ten_years, "export"], folder)
            check(out.count(b"BEGIN:VEVENT") == 3650 * 2 + 240, "export missed events")
            exports.append(took)

        events = os.path.join(folder, "events.ics")
        with open(events, "wb") as f:
            f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n")
            for n in range(1000):
                day = first + datetime.timedelta(days=n // 4)
                f.write(("BEGIN:VEVENT\r\nUID:%d@bench\r\nDTSTART:%sT%02d0000Z\r\n"
                         "SUMMARY:Event %d\r\nEND:VEVENT\r\n" %
                         (n, day.strftime("%Y%m%d"), 8 + n % 4, n)).encode())
            f.write(b"END:VCALENDAR\r\n")
        imports = []
        for run in range(max(runs, 3)):
            into = os.path.join(folder, "into-%d" % run)
            os.mkdir(into)
            shutil.copy(model, into)
            took, out = timed([binary, "--dir", into, "import", events], folder)
            check(out.startswith(b"imported 1000 events"), "import: " + out.decode())
            imports.append(took)

        # A page a day: what import's cost per page shows, and whether it grows with the
        # folder (500 events into an empty folder, and into one of 4,000 pages of other days).
        def calendar_file(name, count, day_of):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n")
                for n in range(count):
                    f.write(("BEGIN:VEVENT\r\nUID:day-%d@bench\r\nDTSTART:%sT090000Z\r\n"
                             "SUMMARY:Day %d\r\nEND:VEVENT\r\n" %
                             (n, day_of(n).strftime("%Y%m%d"), n)).encode())
                f.write(b"END:VCALENDAR\r\n")
            return path
        a_day_each = calendar_file("days.ics", 1000, lambda n: first + datetime.timedelta(days=n))
        half = calendar_file("half.ics", 500, lambda n: first + datetime.timedelta(days=n))
        full_folder = os.path.join(folder, "four-thousand")
        os.mkdir(full_folder)
        shutil.copy(model, full_folder)
        later = datetime.date(2000, 1, 1)
        for n in range(4000):
            day = later + datetime.timedelta(days=n)
            with open(os.path.join(full_folder, "app%02d-%02d.%02d" %
                                   (day.month, day.day, day.year - 1900)), "wb") as f:
                f.write(fixture.page_bytes(day.year, day.month, day.day, model,
                                           {4: "09:00 am│ │Standup"}))
        day_imports, into_empty, into_full = [], [], []
        days_window = ["--from", "1990-01-01", "--to", "1992-12-31"]
        for run in range(max(runs, 3)):
            into = os.path.join(folder, "days-%d" % run)
            os.mkdir(into)
            shutil.copy(model, into)
            took, out = timed([binary, "--dir", into, "import", a_day_each] + days_window, folder)
            check(out.startswith(b"imported 1000 events"), "a-day import: " + out.decode())
            day_imports.append(took)
            empty_into = os.path.join(folder, "half-%d" % run)
            os.mkdir(empty_into)
            shutil.copy(model, empty_into)
            took, out = timed([binary, "--dir", empty_into, "import", half] + days_window, folder)
            check(out.startswith(b"imported 500 events"), "half import: " + out.decode())
            into_empty.append(took)
            full_into = os.path.join(folder, "full-%d" % run)
            shutil.copytree(full_folder, full_into)
            took, out = timed([binary, "--dir", full_into, "import", half] + days_window, folder)
            check(out.startswith(b"imported 500 events"), "half import, full folder: " + out.decode())
            into_full.append(took)

        # A rule of every second with no end: bounded by the year imported and a page
        # of lines a day, not by the rule.
        secondly = os.path.join(folder, "secondly.ics")
        with open(secondly, "wb") as f:
            f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\n"
                    b"UID:tick@bench\r\nDTSTART:19900315T000000Z\r\nRRULE:FREQ=SECONDLY\r\n"
                    b"SUMMARY:Tick\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
        # What the libraries alone take: an import of an empty calendar.
        empty = os.path.join(folder, "empty.ics")
        with open(empty, "wb") as f:
            f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nEND:VCALENDAR\r\n")
        empty_memory = min(timed_memory([binary, "--dir", folder, "import", empty], folder)[1]
                           for _ in range(3))
        rules, rule_memory = [], []
        for run in range(max(runs, 3)):
            into = os.path.join(folder, "secondly-%d" % run)
            os.mkdir(into)
            took, memory, out = timed_memory([binary, "--dir", into, "import", secondly] + imported_year,
                                             folder, statuses=(1,))
            check(out.startswith(b"imported 7686 events"), "secondly import: " + out.decode())
            pages = [name for name in os.listdir(into) if name.startswith("app")]
            check(len(pages) == 366, "secondly import wrote %d pages" % len(pages))
            rules.append(took)
            rule_memory.append(memory)
        # The reading and expansion alone: nothing written.
        plans = [timed([binary, "--dir", folder, "import", secondly, "--dry-run"], folder,
                       statuses=(1,))[0] for _ in range(max(runs, 3))]

        # Peak memory of a 10 MB file: 20,000 events of 500 bytes, a year of them.
        large = os.path.join(folder, "large.ics")
        with open(large, "wb") as f:
            f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n")
            description = "Agenda: " + "budget, staffing and the spring fair; " * 10
            for n in range(20000):
                day = datetime.date(1990, 3, 15) + datetime.timedelta(days=n % 365)
                f.write(("BEGIN:VEVENT\r\nUID:%d@bench\r\nDTSTAMP:19900301T000000Z\r\n"
                         "DTSTART:%sT%02d%02d00Z\r\nSUMMARY:Meeting %d\r\nLOCATION:Room %d\r\n"
                         "DESCRIPTION:%s\r\nEND:VEVENT\r\n" %
                         (n, day.strftime("%Y%m%d"), 8 + n % 10, n % 60, n, n % 40,
                          description[:380])).encode())
            f.write(b"END:VCALENDAR\r\n")
        size_mb = os.path.getsize(large) / 1e6
        into = os.path.join(folder, "large-into")
        os.mkdir(into)
        large_took, large_memory, out = timed_memory([binary, "--dir", into, "import", large] + imported_year,
                                                     folder, statuses=(0, 1))
        check(out.startswith(b"imported "), "large import: " + out.decode())
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    rows = [
        ("agenda, one day, beyond printing a line (ms)",
         statistics.median(agenda) - statistics.median(echo), 5.0),
        ("export, ten years of pages (ms)", statistics.median(exports), 1000.0),
        ("import, 1,000 events (ms)", statistics.median(imports), 1000.0),
        ("import, 1,000 events on 1,000 days (ms)", statistics.median(day_imports), 500.0),
        ("import, 500 events, 4,000 pages / none (x)",
         statistics.median(into_full) / statistics.median(into_empty), 1.2),
        ("import, FREQ=SECONDLY for a year (ms)", statistics.median(rules), 1000.0),
        ("  of it reading, without the 366 saves (ms)", statistics.median(plans), 1000.0),
        ("  its peak memory beyond an empty import (KiB)", max(rule_memory) - empty_memory,
         8192.0),
    ]
    print(f"\nimport of a {size_mb:.1f} MB file ({out.decode().strip()}): "
          f"{number(large_took)} ms, peak memory {large_memory} KiB "
          f"(an empty calendar's import: {empty_memory} KiB)")
    print(f"\ncommands: agenda median {number(statistics.median(agenda))} ms, a process printing "
          f"a line {number(statistics.median(echo))} ms")
    print(f"{'command target':44} {'kalviro':>9} {'limit':>9}")
    for label, value, limit in rows:
        print(f"{label:44} {number(value):>9} {number(limit):>9}   "
              f"{'met' if value <= limit else 'MISSED'}")
    return all(value <= limit for _, value, limit in rows)


def search_figures(binary, runs):
    """kalviro search over ten years of pages (two lines a day, two notes a month, one
    line ten years back to find) beside grep -r -i on the same files, the floor of any
    search of them, and khal search on the same events as a vdir made from our own
    export, one .ics an event as khal keeps them. khal's first search builds its cache
    and is shown apart; the figure is a search with the cache made. Returns the rows."""
    import datetime
    sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
    sys.dont_write_bytecode = True
    import calendar_fixture as fixture
    library = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    preload = next(line for line in library.splitlines() if line.endswith("libfaketime.so.1"))
    environment = dict(os.environ, LD_PRELOAD=preload, FAKETIME="@" + FAKE_DATE, TZ="UTC",
                       LANG="C.UTF-8")
    plain = dict(os.environ, TZ="UTC", LANG="C.UTF-8")
    plain.pop("LD_PRELOAD", None)

    def timed(argv, folder, env):
        start = time.perf_counter()
        done = subprocess.run(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        took = (time.perf_counter() - start) * 1000
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} ended with {done.returncode}: {done.stderr!r}")
        return took, done.stdout

    folder = tempfile.mkdtemp(prefix="bench-search-")
    try:
        model = os.path.join(REPO, "MODEL.APT")
        pages = os.path.join(folder, "ten-years")
        os.mkdir(pages)
        first = datetime.date(1990, 1, 1)
        for month in range(120):
            year, in_year = 1990 + month // 12, month % 12 + 1
            with open(os.path.join(pages, "CAL%d.%d" % (in_year, year - 1900)), "wb") as f:
                f.write(fixture.month_bytes(year, in_year, {d: ["Note %d" % d, "", ""] for d in (1, 15)}))
        for n in range(3650):
            day = first + datetime.timedelta(days=n)
            lines = {4: "09:00 am│y│Standup", 5: "02:30 pm│ │Review"}
            if n == 17:
                lines[6] = "04:00 pm│ │Dentist Dr. Müller"
            name = "app%02d-%02d.%02d" % (day.month, day.day, day.year - 1900)
            with open(os.path.join(pages, name), "wb") as f:
                f.write(fixture.page_bytes(day.year, day.month, day.day, model, lines))

        # "dentist" for all three; "muller" (accents folded) for kalviro alone, as grep
        # reads bytes of code page 437 and khal folds no accents. No faketime, whose
        # wrapping of every stat would be counted to kalviro alone: the clock matters
        # to no search without today or tomorrow.
        kalviro, folded, grep = [], [], []
        for _ in range(max(runs, 5) * 2):
            for word, times in (("DENTIST", kalviro), ("muller", folded)):
                took, out = timed([binary, "--dir", pages, "search", word], folder, plain)
                check(out.count(b"\n") == 1 and "Müller".encode() in out, "search: " + out.decode())
                times.append(took)
            took, out = timed(["grep", "-r", "-i", "-l", "DENTIST", pages], folder, plain)
            check(out.count(b"\n") == 1, "grep -r found " + out.decode())
            grep.append(took)

        rows = [("kalviro search DENTIST, ten years (ms)", statistics.median(kalviro), 100.0),
                ("kalviro search muller (accents folded) (ms)", statistics.median(folded), 100.0),
                ("grep -r -i DENTIST, the same files (ms)", statistics.median(grep), None)]
        if shutil.which("khal"):
            _, exported = timed([binary, "--dir", pages, "export"], folder, environment)
            vdir = os.path.join(folder, "vdir")
            os.mkdir(vdir)
            events = re.findall(rb"BEGIN:VEVENT\r\n.*?END:VEVENT\r\n", exported, re.S)
            for n, event in enumerate(events):
                with open(os.path.join(vdir, "%d.ics" % n), "wb") as f:
                    f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + event +
                            b"END:VCALENDAR\r\n")
            config = os.path.join(folder, "khal.conf")
            with open(config, "w") as f:
                f.write(f"[calendars]\n[[ten]]\npath = {vdir}\ntype = calendar\n"
                        "[locale]\nlocal_timezone = UTC\ndefault_timezone = UTC\n"
                        "timeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                        "datetimeformat = %Y-%m-%d %H:%M\nlongdatetimeformat = %Y-%m-%d %H:%M\n"
                        f"[sqlite]\npath = {os.path.join(folder, 'khal.db')}\n")
            khal_env = dict(plain, XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder)
            cold, out = timed(["khal", "-c", config, "search", "DENTIST"], folder, khal_env)
            check("Müller".encode() in out, "khal search: " + out.decode())
            khal = [timed(["khal", "-c", config, "search", "DENTIST"], folder, khal_env)[0]
                    for _ in range(max(runs, 5))]
            rows.append((f"khal search DENTIST, {len(events)} events (ms)",
                         statistics.median(khal), None))
            rows.append(("  its first search, making the cache (ms)", cold, None))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return rows



def print_search(rows):
    """Prints the search figures; whether kalviro's met its limit."""
    print(f"\n{'search, one line ten years back':44} {'ms':>9} {'limit':>9}")
    for label, value, limit in rows:
        print(f"{label:44} {number(value):>9} {number(limit) if limit else '':>9}   "
              f"{('met' if value <= limit else 'MISSED') if limit else ''}")
    return all(value <= limit for _, value, limit in rows if limit)


def ringer_figures(binary, idle_seconds):
    """The ringer's own figures, apart from the comparison with calcurse: how often
    `kalviro alarms` wakes while nothing is due, its peak memory beside the
    full-screen calendar's, and how late it rings after the armed time. Gives the
    table rows and whether each target holds."""
    lib = next((line.strip() for line in subprocess.run(
        ["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout.splitlines()
        if line.strip().endswith("libfaketime.so.1")), None)
    if lib is None:
        raise RuntimeError("libfaketime is not installed")
    folder = tempfile.mkdtemp(prefix="kalviro-bench-ringer-")
    state = os.path.join(folder, ".state")
    alarm = os.path.join(state, "kalviro", "alarm")
    os.makedirs(os.path.dirname(alarm))
    start_at, lead = "2026-03-15 11:44:56", 6.0  # the alarm is armed for 11:45:02
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "LANG": "C.UTF-8",
           "XDG_STATE_HOME": state, "LD_PRELOAD": lib, "FAKETIME": "@" + start_at}

    def status(pid, field):
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    ringer = None
    try:
        # Ring latency: the armed time against the arrival of the ring's line. What rings
        # is a flagged line of the page of the day, written before its time; the setting
        # names the folder it stands in.
        sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
        sys.dont_write_bytecode = True
        import calendar_fixture as fixture
        with open(os.path.join(folder, "app03-15.126"), "wb") as f:
            f.write(fixture.page_bytes(2026, 3, 15, os.path.join(REPO, "MODEL.APT"),
                                       {4: "11:45 am│y│Dentist"}))
        with open(alarm, "w") as f:
            f.write(f"11:45:02\n2026-03-15\n{folder}\n")
        started = time.perf_counter()
        ringer = subprocess.Popen([binary, "alarms"], cwd=folder, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready = select.select([ringer.stdout], [], [], lead + 5)[0]
        if not ready:
            raise RuntimeError("the ringer did not ring within 5 s of the armed time")
        line = ringer.stdout.readline().decode()
        late = time.perf_counter() - started - lead
        if not line.startswith("2026-03-15 11:45 am"):
            raise RuntimeError(f"the ringer printed {line!r}")

        # Idle: once the ringer has kept what it rang (fsync) and taken the setting
        # back, nothing is armed; it should sleep in poll.
        deadline = time.perf_counter() + 5
        while os.path.exists(alarm) and time.perf_counter() < deadline:
            time.sleep(0.05)
        if os.path.exists(alarm):
            raise RuntimeError("the ringer kept a setting with nothing left to ring")
        time.sleep(1.0)
        wakes = status(ringer.pid, "voluntary_ctxt_switches")
        t = time.perf_counter()
        time.sleep(idle_seconds)
        elapsed = time.perf_counter() - t
        per_minute = (status(ringer.pid, "voluntary_ctxt_switches") - wakes) / elapsed * 60
        ringer_memory = status(ringer.pid, "VmHWM")
    finally:
        if ringer is not None:
            ringer.terminate()
            ringer.wait(timeout=5)
        shutil.rmtree(folder, ignore_errors=True)

    calendar_folder = tempfile.mkdtemp(prefix="kalviro-bench-calendar-")
    try:
        calendar = start([binary], calendar_folder, "kalviro",
                         lambda screen: "F1 Help" in screen.text(0))[0]
        try:
            calendar.key(PG_DN)
            calendar.key(ESC)
            calendar_memory = calendar.status("VmHWM")
        finally:
            calendar.kill()
    finally:
        shutil.rmtree(calendar_folder, ignore_errors=True)

    rows = [
        ("ringer wake-ups a minute, idle", f"{per_minute:.2f}", "at most 1", per_minute <= 1.05),
        ("ringer peak memory (KiB)", str(ringer_memory), f"below the calendar's {calendar_memory}",
         ringer_memory < calendar_memory),
        ("ring after the armed time (s)", f"{late:.3f}", "within 1", 0 <= late + 0.05 and late <= 1.0),
    ]
    return rows


def sync_figures(binary, events=1000):
    """`kalviro sync` (kalviro-sync beside it) against a Radicale started here on loopback, beside vdirsyncer on
    the same collection: a first sync of events from the server to the pages, then a
    sync with nothing changed (requests and time), and the largest resident set."""
    sys.path.insert(0, os.path.join(REPO, "tests", "sync"))
    sys.dont_write_bytecode = True
    import caldav_servers as servers
    base = tempfile.mkdtemp(prefix="bench-sync-")
    server = servers.start_radicale(os.path.join(base, "server"))
    rows = []
    try:
        import http.client
        import base64
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        token = base64.b64encode(("%s:%s" % (server.user, server.password)).encode()).decode()
        path = server.collection[len(server.base):]
        for n in range(events):
            day = 1 + n // 3
            month, mday = 1 + (day - 1) // 28, 1 + (day - 1) % 28
            text = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\n"
                    "UID:bench-%d\r\nDTSTAMP:20300101T000000Z\r\nDTSTART:2030%02d%02dT%02d0000Z\r\n"
                    "SUMMARY:Bench event %d\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
                    % (n, month, mday, 8 + n % 3, n))
            connection.request("PUT", "%sbench-%d.ics" % (path, n), body=text.encode(),
                               headers={"Authorization": "Basic " + token,
                                        "Content-Type": "text/calendar"})
            answer = connection.getresponse()
            answer.read()
            check(answer.status in (201, 204), "the bench events could not be put up")
        connection.close()

        folder = os.path.join(base, "calendar")
        os.makedirs(folder)
        os.makedirs(os.path.join(base, "config", "kalviro"))
        with open(os.path.join(base, "config", "kalviro", "sync.conf"), "w") as f:
            f.write("password-command = printf '%%s\\n' '%s'\n" % server.password)
        environment = dict(os.environ, HOME=base, XDG_STATE_HOME=os.path.join(base, "state"),
                           XDG_CONFIG_HOME=os.path.join(base, "config"), TZ="UTC",
                           KALVIRO_SYNC_REQUESTS="1")

        def timed(argv, rss=None):
            """Milliseconds and standard output; rss gets the child's largest resident
            set in kB (wait4 reports it for that one process)."""
            start = time.perf_counter()
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                child = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)
                _, status, usage = os.wait4(child.pid, 0)
                took = (time.perf_counter() - start) * 1000
                child.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                err.seek(0)
                if child.returncode != 0:
                    raise RuntimeError(f"{' '.join(argv)} ended with {child.returncode}: "
                                       f"{err.read()!r}")
                if rss is not None:
                    rss.append(usage.ru_maxrss)
                return took, out.read().decode()

        def sync(*args):
            argv = [binary, "--dir", folder, "sync", *args, "--from", "2030-01-01",
                    "--to", "2030-12-31"]
            rss = []
            took, out = timed(argv, rss)
            requests = int(out.split("requests: ")[1].split()[0])
            return took, out, requests, rss[0]

        took, out, requests, rss = sync("--url", server.collection, "--user", server.user)
        first_took = took
        check("%d down" % events in out, "the first sync did not bring every event: " + out)
        rows.append(("sync: first, %d events down" % events, f"{took:.0f} ms", "< 2000 ms",
                     took < 2000))
        rows.append(("sync: first, requests", str(requests), "", True))
        quiet = [sync() for _ in range(5)]
        quiet_ms = statistics.median(q[0] for q in quiet)
        quiet_requests = max(q[2] for q in quiet)
        rows.append(("sync: nothing changed", f"{quiet_ms:.0f} ms", "< 50 ms", quiet_ms < 50))
        rows.append(("sync: nothing changed, requests", str(quiet_requests), "1",
                     quiet_requests == 1))
        # The one request alone, as the server answers it: what of the time is the server's.
        body = ('<?xml version="1.0"?><d:propfind xmlns:d="DAV:" xmlns:cs="http://calendarserver'
                '.org/ns/"><d:prop><d:resourcetype/><d:sync-token/><cs:getctag/></d:prop>'
                "</d:propfind>")

        def propfind_ms():
            start = time.perf_counter()
            servers.request(server.collection, "PROPFIND", body, {"Depth": "0"}, server.user,
                            server.password)
            return (time.perf_counter() - start) * 1000

        alone = statistics.median(propfind_ms() for _ in range(5))
        rows.append(("  of which the server's PROPFIND", f"{alone:.0f} ms", "", True))
        rows.append(("sync: resident set, first sync", f"{rss / 1024:.1f} MB", "< 10 MB",
                     rss < 10 * 1024))
        quiet_rss = max(q[3] for q in quiet)
        rows.append(("sync: resident set, nothing changed", f"{quiet_rss / 1024:.1f} MB",
                     "< 10 MB", quiet_rss < 10 * 1024))

        # 1,000 new lines up into an empty collection of their own.
        up_folder = os.path.join(base, "calendar-up")
        os.makedirs(up_folder)
        sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
        import calendar_fixture as fixture
        model = os.path.join(REPO, "MODEL.APT")
        import datetime
        for day in range((events + 2) // 3):
            date = datetime.date(2030, 1, 1) + datetime.timedelta(days=day)
            lines = {4 + k: "%02d:00 am│ │Line %d" % (8 + k, day * 3 + k) for k in range(3)
                     if day * 3 + k < events}
            name = "app%02d-%02d.%02d" % (date.month, date.day, date.year - 1900)
            with open(os.path.join(up_folder, name), "wb") as f:
                f.write(fixture.page_bytes(date.year, date.month, date.day, model, lines))
        up_path = server.collection[len(server.base):].rstrip("/") + "-up/"
        servers.request(server.base + up_path, "MKCALENDAR", None, None, server.user,
                        server.password)
        took, out = timed([binary, "--dir", up_folder, "sync", "--url", server.base + up_path,
                           "--user", server.user, "--from", "2030-01-01", "--to", "2030-12-31"])
        check("%d up" % events in out, "the first sync did not put every line up: " + out)
        rows.append(("sync: first, %d lines up" % events, f"{took:.0f} ms", "beside vdirsyncer",
                     True))

        if shutil.which("vdirsyncer"):
            vdir = os.path.join(base, "vdir")
            os.makedirs(vdir)
            conf = os.path.join(base, "vdirsyncer.conf")
            servers.write_vdirsyncer_conf(conf, base, vdir, server, conflict_resolution=None)
            timed(["vdirsyncer", "-c", conf, "discover"])
            vs_rss = []
            took, _ = timed(["vdirsyncer", "-c", conf, "sync"], vs_rss)
            rows.append(("vdirsyncer: first, %d events down" % events, f"{took:.0f} ms", "beside",
                         True))
            rows.append(("sync: first down, of vdirsyncer's time", f"{first_took / took:.2f}x",
                         "<= 0.8x", first_took <= 0.8 * took))
            quiet_vs_rss = []
            quiet_vs = statistics.median(timed(["vdirsyncer", "-c", conf, "sync"],
                                               quiet_vs_rss)[0] for _ in range(3))
            rows.append(("vdirsyncer: nothing changed", f"{quiet_vs:.0f} ms", "beside", True))
            rows.append(("vdirsyncer: resident set, first sync", f"{vs_rss[0] / 1024:.1f} MB",
                         "beside", True))
            rows.append(("vdirsyncer: resident set, nothing changed",
                         f"{max(quiet_vs_rss) / 1024:.1f} MB", "beside", True))
            rows.append(("sync: peak memory, of vdirsyncer's (first)",
                         f"{rss / vs_rss[0]:.2f}x", "<= 0.5x", rss <= 0.5 * vs_rss[0]))
            rows.append(("sync: peak memory, of vdirsyncer's (nothing changed)",
                         f"{quiet_rss / max(quiet_vs_rss):.2f}x", "<= 0.5x",
                         quiet_rss <= 0.5 * max(quiet_vs_rss)))
            # The same 1,000 new events up from a vdir into an empty collection.
            up_vdir = os.path.join(base, "vdir-up")
            os.makedirs(up_vdir)
            for n in range(events):
                with open(os.path.join(up_vdir, "up-%d.ics" % n), "w") as f:
                    f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n"
                            "BEGIN:VEVENT\r\nUID:up-%d\r\nDTSTAMP:20300101T000000Z\r\n"
                            "DTSTART:20300101T080000Z\r\nSUMMARY:Line %d\r\nEND:VEVENT\r\n"
                            "END:VCALENDAR\r\n" % (n, n))
            vs_up_path = server.collection[len(server.base):].rstrip("/") + "-vs-up/"
            servers.request(server.base + vs_up_path, "MKCALENDAR", None, None, server.user,
                            server.password)
            up_conf = os.path.join(base, "vdirsyncer-up.conf")
            with open(up_conf, "w") as f:
                f.write('[general]\nstatus_path = "%s/vs-up-status/"\n[pair b]\na = "l"\n'
                        'b = "r"\ncollections = null\n[storage l]\ntype = "filesystem"\n'
                        'path = "%s"\nfileext = ".ics"\n[storage r]\ntype = "caldav"\n'
                        'url = "%s"\nusername = "%s"\npassword = "%s"\n'
                        % (base, up_vdir, server.base + vs_up_path, server.user,
                           server.password))
            timed(["vdirsyncer", "-c", up_conf, "discover"])
            took, _ = timed(["vdirsyncer", "-c", up_conf, "sync"])
            rows.append(("vdirsyncer: first, %d events up" % events, f"{took:.0f} ms", "beside",
                         True))
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)
    return rows


HELPERS = ("kalviro-exchange", "kalviro-alarms")


def helper_path(binary, helper):
    """Where `kalviro` finds a helper: beside itself (a build tree), else in
    ../lib/kalviro/ (an install prefix)."""
    here = os.path.dirname(binary)
    for folder in (here, os.path.join(here, "..", "lib", "kalviro")):
        path = os.path.normpath(os.path.join(folder, helper))
        if os.access(path, os.X_OK):
            return path
    return None


def executable_sizes(binary):
    """The stripped size of kalviro and of each helper, as a package ships them.
    Gives the table rows and whether the total stays under 1 MB."""
    rows, total = [], 0
    with tempfile.TemporaryDirectory(prefix="kalviro-bench-strip-") as folder:
        for name, path in [("kalviro", binary)] + [(h, helper_path(binary, h)) for h in HELPERS]:
            if path is None:
                raise RuntimeError(f"no {name} beside {binary}")
            stripped = os.path.join(folder, name)
            subprocess.run(["strip", "-o", stripped, path], check=True, timeout=60)
            size = os.path.getsize(stripped)
            total += size
            rows.append((name, os.path.getsize(path), size))
    print(f"\n{'executable':44} {'built':>9} {'stripped':>9}   (bytes)")
    for name, built, size in rows:
        print(f"{name:44} {built:>9} {size:>9}")
    limit = 1024 * 1024
    print(f"{'stripped, all together, under 1 MB':44} {'':>9} {total:>9}   "
          f"{'met' if total < limit else 'MISSED'}")
    return total < limit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build-bench/bin/kalviro"))
    parser.add_argument("--calcurse", default="calcurse")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of each idle test")
    parser.add_argument("--keys", type=int, default=120, help="keys timed in each run")
    parser.add_argument("--ringer", action="store_true",
                        help="only the figures of `kalviro alarms`, no calcurse needed")
    parser.add_argument("--commands", action="store_true",
                        help="only the figures of agenda, export and import, no calcurse needed")
    parser.add_argument("--ringer-idle", type=float, default=125.0,
                        help="seconds the idle ringer is watched")
    parser.add_argument("--sync", action="store_true",
                        help="only the figures of kalviro-sync beside vdirsyncer")
    parser.add_argument("--search", action="store_true",
                        help="only the figures of kalviro search beside grep -r and khal search")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    if args.sync:
        try:
            rows = sync_figures(os.path.abspath(args.binary))
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        for name, value, target, met in rows:
            print(f"{name:34} {value:>10}   {target:28} {'met' if met else 'MISSED'}")
        sys.exit(0 if all(met for *_, met in rows) else 1)
    if args.search:
        try:
            met = print_search(search_figures(os.path.abspath(args.binary), args.runs))
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        sys.exit(0 if met else 1)
    if args.commands:
        try:
            met = bench_commands(os.path.abspath(args.binary), args.runs)
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        sys.exit(0 if met else 1)
    if args.ringer:
        try:
            rows = ringer_figures(os.path.abspath(args.binary), args.ringer_idle)
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        for name, value, target, met in rows:
            print(f"{name:34} {value:>10}   {target:28} {'met' if met else 'MISSED'}")
        sys.exit(0 if all(met for *_, met in rows) else 1)
    for tool in ("faketime", args.calcurse):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is not installed")
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"bench: no kalviro binary at {args.binary}")
    args.binary = os.path.abspath(args.binary)

    kalviro, calcurse = {}, {}
    for run in range(args.runs):
        print(f"run {run + 1} of {args.runs}", file=sys.stderr, flush=True)
        try:
            kalviro.setdefault("floor", []).extend(floor_ms() for _ in range(3))
            run_kalviro(args.binary, args.keys, args.idle, kalviro)
            run_calcurse(args.calcurse, args.keys, args.idle, calcurse)
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
    targets(report(kalviro, calcurse, args), kalviro)
    bench_commands(args.binary, args.runs)
    try:
        print_search(search_figures(args.binary, args.runs))
    except RuntimeError as error:
        sys.exit(f"bench: {error}")
    try:
        executable_sizes(args.binary)
    except (RuntimeError, subprocess.CalledProcessError) as error:
        sys.exit(f"bench: {error}")
    print(f"\nringer (kalviro alarms, run as {helper_path(args.binary, 'kalviro-alarms')})")
    try:
        rows = ringer_figures(args.binary, args.ringer_idle)
    except RuntimeError as error:
        sys.exit(f"bench: {error}")
    for name, value, target, met in rows:
        print(f"{name:34} {value:>10}   {target:28} {'met' if met else 'MISSED'}")
    if helper_path(args.binary, "kalviro-sync") is not None:
        print("\nsync (kalviro-sync, Radicale on loopback)")
        try:
            rows = sync_figures(args.binary)
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        for name, value, target, met in rows:
            print(f"{name:34} {value:>10}   {target:28} {'met' if met else 'MISSED'}")


if __name__ == "__main__":
    main()
