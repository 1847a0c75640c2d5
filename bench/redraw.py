#!/usr/bin/env python3
"""The bytes and writes of zkconfig's screens over a key script at an 80 x 25 pty, next to a
small ncurses program that draws the same screens and to the ideal (the cells that differ,
from a terminal emulator's replay of zkconfig's own output; cost model in bench/replay.py).

    bench/redraw.py PATH/TO/zkconfig

Builds bench/curses_screens.c with cc and -lncurses when it can (Debian: libncurses-dev; the
bench alone needs it, the programs never do), else leaves the curses column out. Needs strace
and python3-pyte. A step is one typed line: the echo of its keys and the screen after Enter.
"""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import replay  # noqa: E402

# (typed line, what the step is, text that shows once its screen is drawn)
SCRIPT = [
    (None, "start, main menu", "Your Command Great Warrior -=>"),
    ("c", "Enter, settings screen", "[Q]uit To Main"),
    ("s", "S, the entry line", "Enter Sysop Name -=>"),
    ("Bob", "Enter after an edit, settings with the new value", "Set To -=> Bob"),
    ("x", "wrong key on the settings screen", None),
    ("", "empty line on the settings screen", None),
    ("q", "Q, main menu", "[Q]uit & Save Config"),
    ("x", "wrong key on the main menu", None),
    ("", "empty line on the main menu", None),
    ("m", "M, the batch file's name", "Filename for batch file"),
    ("zk.bat", "its name, the drop file", "Path and Drop File"),
    ("", "Enter after the batch file, main menu", "[Q]uit & Save Config"),
    ("c", "settings screen again", "[Q]uit To Main"),
    ("b", "B, the entry line", "Enter BBS Name -=>"),
    ("The Cave", "Enter after an edit, settings with the new value", "Set To -=> The Cave"),
    ("k", "wrong key on the settings screen", None),
    ("q", "Q, main menu", "[Q]uit & Save Config"),
    ("r", "R, the question", "Are you SURE"),
    ("n", "N, 'Game not reset', main menu after the pause", "[Q]uit & Save Config"),
    ("zz", "wrong key on the main menu", None),
    ("", "empty line on the main menu", None),
    ("q", "Q, saved and ended", None),
]

TRACE_LINE = re.compile(rb'^(read|write)\((\d+), "((?:[^"\\]|\\.)*)"(?:\.\.\.)?, \d+\)\s+= (\d+)')


def unescape(text: bytes) -> bytes:
    return bytes(int(h, 16) for h in re.findall(rb"\\x([0-9a-f]{2})", text))


def run(argv, workdir, env):
    """Runs argv at an 80 x 25 pty under strace and types the script; returns the trace's
    reads of fd 0 and writes to fd 1 in order, as (call, bytes), a write's bytes as the
    terminal receives them."""
    trace = os.path.join(workdir, "trace")
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.chdir(workdir)
        os.execvpe("strace", ["strace", "-o", trace, "-e", "trace=read,write", "-xx",
                              "-s", "1000000", "--"] + argv, env)
    term = replay.Terminal()
    screen_text = ""

    def pump(until_quiet=0.25, limit=6.0):
        nonlocal screen_text
        end = time.time() + limit
        last = time.time()
        while time.time() < end:
            ready, _, _ = select.select([master], [], [], 0.02)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                term.feed(data)
                last = time.time()
            elif time.time() - last >= until_quiet:
                break
        screen_text = "\n".join(term.screen.display)

    def wait_for(text):
        for _ in range(100):
            pump(0.05, 0.2)
            if text is None or text in screen_text:
                break
        pump()

    for line, _, shows in SCRIPT:
        if line is not None:
            os.write(master, line.encode() + b"\r")
        wait_for(shows)
    pump(0.3)
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    events = []
    with open(trace, "rb") as f:
        for raw in f:
            m = TRACE_LINE.match(raw)
            if not m:
                continue
            call, fd = m.group(1).decode(), int(m.group(2))
            if (call, fd) in (("read", 0), ("write", 1)):
                data = unescape(m.group(3))
                events.append((call, on_the_wire(data) if call == "write" else data))
    return events


def on_the_wire(written: bytes) -> bytes:
    """The bytes the terminal receives for a write: the pty's output processing (OPOST and
    ONLCR, as a new pty has them and zkconfig leaves them) turns each LF into CR LF."""
    return written.replace(b"\n", b"\r\n")


def most_writes_between_waits(events):
    most = writes = 0
    for call, _ in events:
        if call == "read":
            writes = 0
        else:
            writes += 1
            most = max(most, writes)
    return most


def steps_of(events):
    """Writes per step: a step starts with the first key of its typed line."""
    lines = [line for line, _, _ in SCRIPT[1:]]
    steps = [[]]
    reads_left = 0
    queue = list(lines)
    for call, data in events:
        if call == "read":
            if reads_left == 0:
                steps.append([])
                reads_left = len(queue.pop(0)) + 1 if queue else 1
            reads_left -= len(data)
        else:
            steps[-1].append(data)
    return steps


def measure(argv, env):
    work = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(work, "C:", "GAME"))
        with open(os.path.join(work, "zelkarn.cfg"), "wb") as f:
            f.write(b"Joe Sysop\r\nThe Dungeon\r\n\r\nC:\\GAME\\\r\nC:\\BBS\\\r\n")
        events = run(argv, work, env)
        return steps_of(events), most_writes_between_waits(events)
    finally:
        shutil.rmtree(work)


def build_curses():
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "curses_screens.c")
    out = os.path.join(tempfile.mkdtemp(), "curses_screens")
    try:
        subprocess.run(["cc", "-O2", "-o", out, source, "-lncurses"], check=True,
                       stderr=subprocess.DEVNULL)
    except (subprocess.CalledProcessError, FileNotFoundError):
        return None
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench/redraw.py PATH/TO/zkconfig")
    env = dict(os.environ, LC_ALL="C", TERM="xterm-256color")
    ours, our_most = measure([os.path.realpath(sys.argv[1])], env)
    curses_program = build_curses()
    theirs, their_most = measure([curses_program], env) if curses_program else (None, 0)

    term = replay.Terminal()
    rows = []
    for i, (writes, (_, what, _)) in enumerate(zip(ours, SCRIPT)):
        ideal = []
        for w in writes:
            before = term.snapshot()
            term.feed(w)
            ideal.append(replay.ideal_cost(before, term.snapshot(), utf8=False))
        rows.append((i, what, [len(w) for w in writes], ideal,
                     [len(w) for w in theirs[i]] if theirs and i < len(theirs) else None))

    def plus(values):
        return " + ".join(str(v) for v in values) if values else "0"

    print("| step | | zkconfig bytes | ncurses bytes (writes) | ideal |")
    print("|---|---|---|---|---|")
    total = [0, 0, 0]
    worst_over = 0
    fewer_everywhere = True
    for i, what, sizes, ideal, curses_sizes in rows:
        total[0] += sum(sizes)
        total[2] += sum(ideal)
        worst_over = max(worst_over, sum(sizes) - sum(ideal))
        c = "-"
        if curses_sizes is not None:
            total[1] += sum(curses_sizes)
            c = f"{sum(curses_sizes)} ({len(curses_sizes)})"
            if sum(sizes) >= sum(curses_sizes) and sum(curses_sizes) > 0:
                fewer_everywhere = False
        print(f"| {i} | {what} | {plus(sizes)} | {c} | {plus(ideal)} |")
    print(f"| | whole script | {total[0]} | {total[1] if theirs else '-'} | {total[2]} |")
    print()
    print(f"whole script / ideal: {total[0] / total[2]:.3f}; most bytes over the ideal in a "
          f"step: {worst_over}; writes between two key reads: at most {our_most}"
          + (f" (ncurses: {their_most})" if theirs else ""))
    if theirs:
        print("fewer bytes than ncurses on every step that sends any:",
              "yes" if fewer_everywhere else "no")


if __name__ == "__main__":
    main()
