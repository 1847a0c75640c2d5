#!/usr/bin/env python3
"""Fault sweep over the built programs: every system call a run makes fails in turn.

  fault_sweep.py --maint ZKMAINT --config ZKCONFIG --shim LIBZKFAULTSHIM [--sanitized]

For zkmaint over a full game directory (24 slots: refresh, idle, idle into a wipe, wipe, free,
unchanged, unmatched) and for zkconfig's saves (Q, and M before Q, over an existing batch file
and a new one; Q rewriting in place where the directory refuses a new entry; Q refusing a
read-only zelkarn.cfg), a clean run under strace gives the calls and their order. Then each call of
the list fails at chosen occurrences with each errno that can come from it
(strace -e inject=CALL:error=E:when=N); a write stores only part of its bytes (the fault shim);
and for zkmaint the file-size limit (RLIMIT_FSIZE) stands at many sizes. After every run:

  - the game files hold exactly what the clean run had written up to the failed call: every
    slot wholly its record before or after (or, for a day slot written twice, between), each
    saved text file wholly the former or the new one;
  - the exit status is the one the failure maps to (zkmaint's message code, zkconfig's DOS
    code), 0 when the call is retried or its failure changes nothing that was asked;
  - a failure is told on standard error;
  - nothing but the game's own files is in the game directory (no temporary file), with their
    permission bits, and no file was opened for writing, created, renamed or removed outside
    it (the traced calls), nor anything left in HOME or TMPDIR.

The safe nights (zkmaint --keep=3 over three generations with what a killed run left, after a
run that did not finish, and on the first night; --once-a-day without --keep; skipped nights
with and without --keep; --restore=2 and --restore after a restore) are swept the same way: every call of
zkmaint.d, of the data files outside the pass and of the output with every errno it can give,
the pass's own calls at a few occurrences, short writes and file-size limits for what goes into
zkmaint.d, and a break signal (SIGTERM, SIGINT, SIGHUP in turn) delivered at each step
(strace -e inject=CALL:signal=S:when=N: the call completes, the signal waits for its return).
The runs keep their local time near noon (TZ), so no run crosses a midnight. After every run,
against the clean run:

  - the data files are, as a pair, as the clean run had left them after the writes made so
    far (a signal: up to the slot under way), or for a restore both as before or both as
    the generation it names;
  - zkmaint.d holds whole generations only (both files, as they were taken), the run's own
    one exactly when the failed call came after its rename (0: always), none of the older
    ones removed unless the night was recorded, the finish record this run's exactly when it
    ended 0 (but for the one fault of the record's own rename, told), and no temporary name
    but what a cut-short removal or a failed record may leave; zkmaint --list shows those
    generations and names an unfinished run only after a signal (or as before the run);
  - the exit status is the failure's message code, 128 + n for a signal before the commit
    point and 0 after it; the failure is told on standard error, with the generation that
    holds the files from before once slots have changed; the summary line says how it ended;
  - nothing outside zkmaint.d and the two data files changed.

Failures of the dynamic loader's calls, before the program's own code runs, are injected once
each (in the plain night and zkconfig's saves); for those only the files are checked. Exit
status 0 when every run passed, 1 otherwise, 77 when strace is missing.
"""

import argparse
import atexit
import concurrent.futures
import errno
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

E = errno
# The errnos of the sweep, and the ones that can come from each kind of call.
WRITE_ERRNOS = ["EIO", "ENOSPC", "EFBIG", "EINTR", "EACCES", "EROFS", "EAGAIN", "EDQUOT",
                "ENOMEM", "EBADF"]
RELEVANT = {
    "pwrite64": WRITE_ERRNOS,
    "write": WRITE_ERRNOS + ["EPIPE"],
    "pread64": ["EIO", "EINTR", "EACCES", "EAGAIN", "ENOMEM", "EBADF"],
    "read": ["EIO", "EINTR", "EACCES", "EAGAIN", "ENOMEM", "EBADF"],
    "openat": WRITE_ERRNOS,
    "open": WRITE_ERRNOS,
    "fsync": ["EIO", "ENOSPC", "EINTR", "EROFS", "EDQUOT", "EBADF"],
    "close": ["EIO", "ENOSPC", "EINTR", "EDQUOT", "EBADF"],
    "fcntl": ["EINTR", "EAGAIN", "EACCES", "ENOMEM", "EBADF"],
    "rename": ["EIO", "ENOSPC", "EINTR", "EACCES", "EROFS", "EDQUOT", "ENOMEM"],
    "newfstatat": ["EIO", "EACCES", "ENOMEM", "EBADF", "EINTR"],
    "access": ["EIO", "EACCES", "EROFS", "ENOMEM", "EINTR"],
    "faccessat": ["EIO", "EACCES", "EROFS", "ENOMEM", "EINTR"],
    "faccessat2": ["EIO", "EACCES", "EROFS", "ENOMEM", "EINTR"],
    "fchmod": ["EIO", "EACCES", "EROFS", "EINTR"],
    "fchown": ["EIO", "EACCES", "EROFS", "EINTR"],
    "ftruncate": ["EIO", "EINTR", "EFBIG", "EROFS", "EACCES"],
    "ioctl": ["EIO", "EINTR", "EBADF", "ENOMEM"],
    "poll": ["EINTR", "ENOMEM"],
}
# The calls the host makes again after EINTR (none of them can block): a look, an open, a link
# read, a directory made, a rename, a removal, a change of owner or mode.
MADE_AGAIN = ("openat", "open", "newfstatat", "readlinkat", "mkdir", "mkdirat", "rename",
              "renameat", "renameat2", "unlinkat", "fchmod", "fchown")
OTHER_ERRNOS = ["ENOMEM", "EINTR", "EBADF"]
# Calls that map memory: they fail with ENOMEM only.
ALLOCATOR_CALLS = {"mmap", "munmap", "mprotect", "madvise", "brk", "mremap"}
# Calls that cannot fail (a futex wake included: the C library aborts on an error it cannot
# return), or that end the process.
NEVER_FAIL = {"execve", "exit_group", "exit", "umask", "getpid", "getppid", "gettid", "getuid",
              "geteuid", "getgid", "getegid", "futex"}
# At most this many occurrences of one call with one errno; the rest are sampled.
MOST_OCCURRENCES = 12

DOS_CODE = {"EIO": 162, "ENOSPC": 101, "EFBIG": 101, "EDQUOT": 101, "EROFS": 150, "ENOMEM": 8,
            "EBADF": 6, "EACCES": 5, "EAGAIN": 5, "EINTR": 5, "EPIPE": 5}
DISK_FULL, BAD_RECORD, PERMISSION, ACCESS = 61, 63, 70, 75
MAINT_CODES = {53, 61, 63, 67, 70, 75, 76}

PID = re.compile(r"^\d+ +")  # strace -f's process number before each line
HEX = re.compile(r"\\x([0-9a-f]{2})")


def unhex(s):
    return bytes(int(h, 16) for h in HEX.findall(s))


def readable(line):
    """An strace -xx line with its strings as text."""
    return HEX.sub(lambda m: chr(int(m.group(1), 16)), line)


class Call:
    """One line of a clean trace: the call, its text, its place and its occurrence."""

    def __init__(self, index, name, text, occurrence):
        self.index, self.name, self.text, self.occurrence = index, name, text, occurrence


def parse_trace(path):
    calls, seen = [], {}
    with open(path, encoding="latin-1") as f:
        for raw in f:
            raw = PID.sub("", raw)
            m = re.match(r"^(\w+)\(", raw)
            if not m or raw.startswith("+++"):
                continue
            name = m.group(1)
            seen[name] = seen.get(name, 0) + 1
            calls.append(Call(len(calls), name, readable(raw.rstrip("\n")), seen[name]))
    return calls


def program_start(calls):
    """Where the program's own code begins: its first call, the look at the standard
    descriptors (poll)."""
    for c in calls:
        if c.name == "poll":
            return c.index
    raise RuntimeError("no poll in the clean trace")


# ---- game directories ------------------------------------------------------------------

def padded(name):
    return name.ljust(30).encode()


def player_record(name30, seed):
    return name30 + bytes((i * 13 + seed) % 251 + 1 for i in range(30, 450))


def maint_files(short_day=False):
    """A full game: 24 slots with every kind of night. With short_day, zkday.dat ends inside
    slot 21, as a file the game never filled would."""
    kinds = ["refresh", "idle", "wipe", "counted wipe", "free", "unchanged", "unmatched",
             "refresh", "idle", "wipe", "refresh", "idle"]
    players, days = b"", b""
    for n in range(1, 25):
        kind = kinds[(n - 1) % len(kinds)]
        name = b" " * 30 if kind == "free" else padded(f"Player {n:02}")
        played, idle = {"refresh": (1, 7), "idle": (0, 3), "wipe": (2, 31),
                        "counted wipe": (0, 30), "free": (0, 0), "unchanged": (2, 4),
                        "unmatched": (0, 2)}[kind]
        day_name = padded(f"Someone {n:02}") if kind == "unmatched" else name
        players += player_record(name, n)
        days += day_name + struct.pack("<hh", played, idle)
    if short_day:
        days = days[:20 * 34 + 17]
    return {"player.dat": players, "zkday.dat": days}


def cfg(bbs):
    return b"Sysop\r\nBBS " + bbs + b"\r\nreserved\r\n\r\nC:\\BBS\\\r\n"


# ---- running ----------------------------------------------------------------------------

class Scenario:
    """args: the command line's options; state: for zkmaint's safe nights, what zkmaint.d holds
    before the run (a tree of names: a dict is a directory, bytes a file; None when there is
    no zkmaint.d)."""

    def __init__(self, name, program, files, modes, keys=b"", clean_status=0, as_nobody=False,
                 args=(), state=None, keeps_state=False):
        self.name, self.program, self.files, self.modes = name, program, files, modes
        self.keys, self.clean_status, self.as_nobody = keys, clean_status, as_nobody
        self.args, self.state, self.keeps_state = list(args), state, keeps_state


class Outcome:
    def __init__(self, status, stdout, stderr, files, others, written, left):
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.files, self.others, self.written, self.left = files, others, written, left


# The calls that create, write, rename or remove files, traced in every run so that a file
# written outside the game directory shows; and those that change a file through a descriptor.
WRITING_CALLS = ["openat", "open", "creat", "rename", "renameat", "renameat2", "unlink",
                 "unlinkat", "mkdir", "mkdirat", "link", "linkat", "symlink", "symlinkat",
                 "truncate", "chmod", "fchmodat", "chown", "fchownat", "lchown", "mknod",
                 "mknodat"]
WRITING_FD_CALLS = ["write", "pwrite64", "ftruncate", "fchmod", "fchown"]
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")


def paths_written(log, game):
    """Paths outside game that a traced run opened for writing, created, renamed, removed or
    changed through a descriptor."""
    outside = []

    def inside(full):
        return full in (game, "/dev/null") or full.startswith(game + "/")

    with open(log, encoding="latin-1") as f:
        for raw in f:
            line = readable(PID.sub("", raw))
            m = re.match(r"^(\w+)\((.*)", line)
            if not m:
                continue
            call, rest = m.group(1), m.group(2)
            if call in WRITING_FD_CALLS:
                # The descriptor's file (-y shows it); pipes and terminals are no files here.
                fd = re.match(r"\d+<(/[^>]*)>", rest)
                if fd and not inside(os.path.normpath(fd.group(1).removesuffix("(deleted)"))):
                    outside.append(line.strip())
                continue
            if call not in WRITING_CALLS:
                continue
            if call in ("openat", "open") and not WRITE_FLAGS.search(rest):
                continue
            # Each name, with the directory a relative one is taken in (-y shows it, also for a
            # directory's descriptor).
            for dirpart, name in re.findall(r'(?:(?:AT_FDCWD|\d+)<([^>]*)>, )?"([^"]*)"', rest):
                full = os.path.normpath(name if name.startswith("/") else
                                        os.path.join(dirpart or game, name))
                if not inside(full):
                    outside.append(line.strip())
    return outside


def snapshot(path):
    """A directory as a tree: each name's kind, permission bits and, for a file, its bytes."""
    tree = {}
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        st = os.lstat(full)
        mode = st.st_mode & 0o7777
        if stat.S_ISDIR(st.st_mode):
            tree[name] = ("dir", mode, snapshot(full))
        elif stat.S_ISREG(st.st_mode):
            with open(full, "rb") as f:
                tree[name] = ("file", mode, f.read())
        else:
            tree[name] = ("other", mode, None)
    return tree


def plant(path, tree):
    """Makes a tree of names (a dict a directory, bytes a file) in path."""
    for name, item in tree.items():
        full = os.path.join(path, name)
        if isinstance(item, dict):
            os.mkdir(full)
            os.chmod(full, 0o755)
            plant(full, item)
        else:
            with open(full, "wb") as f:
                f.write(item)
            os.chmod(full, 0o644)


NOBODY = 65534
_copies = {}
_copying = threading.Lock()


def reachable(path):
    """path as nobody can run or load it: a copy in PREFIX/bin of a directory of its own under
    the temporary directory, which everyone may enter (a build tree in root's own 0700 home is
    out of nobody's reach). Made once, removed when the sweep ends."""
    with _copying:
        return _copy(path)


def _copy(path):
    if path not in _copies:
        if "" not in _copies:
            base = tempfile.mkdtemp(prefix="zkprograms.")
            os.mkdir(os.path.join(base, "bin"))
            for d in (base, os.path.join(base, "bin")):
                os.chmod(d, 0o755)
            atexit.register(shutil.rmtree, base, True)
            _copies[""] = base
        copy = os.path.join(_copies[""], "bin", os.path.basename(path))
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o755)
        _copies[path] = copy
    return _copies[path]


def failure(call, err):
    """How a failed call is injected. The kernel's brk never returns an errno: it fails by
    answering the break as it was, which the C library then reads as no memory. An error
    number in its place would read as a break moved, and the program would use memory it does
    not have; so a failed brk answers 0, a break below every address asked for."""
    return "retval=0" if call == "brk" else f"error={err}"


def seccomp_works():
    """Whether strace can stop at the traced calls alone here (it says so when it cannot, and
    that line would stand on the program's standard error)."""
    p = subprocess.run(["strace", "-f", "--seccomp-bpf", "-e", "trace=write", "-o", os.devnull,
                        "true"], capture_output=True)
    return p.returncode == 0 and not p.stderr


SECCOMP = False  # set by main


def run(scenario, tool, inject=None, shim=None, fsize=None, trace_all=False, sanitized=False):
    """Runs the scenario once in fresh directories; its outcome (with trace_all, also the
    calls of its whole trace). As nobody, the game directory is root's and nobody's are the
    game's files, HOME and TMPDIR: a directory that refuses a new entry. inject: (call, errno
    or signal name, occurrence). For a safe night, the outcome also has zkmaint.d as a tree
    and what zkmaint --list shows afterwards."""
    base = tempfile.mkdtemp(prefix="zksweep.")
    try:
        game, home, tmp, keys, trace = (os.path.join(base, d)
                                        for d in ("game", "home", "tmp", "keys", "trace"))
        for d in (game, home, tmp, keys, trace):
            os.mkdir(d)
        for name, data in scenario.files.items():
            with open(os.path.join(game, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(game, name), scenario.modes[name])
        if scenario.state is not None:
            plant(game, {"zkmaint.d": scenario.state})
        if scenario.as_nobody:
            os.chmod(base, 0o755)
            for path in [home, tmp, trace] + [os.path.join(game, n) for n in scenario.files]:
                os.chown(path, NOBODY, NOBODY)
        keyfile = os.path.join(keys, "keys")
        with open(keyfile, "wb") as f:
            f.write(scenario.keys)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp,
               "LC_ALL": "C", "TERM": "dumb"}
        if scenario.keeps_state:
            env["TZ"] = CLOCK.tz
        if sanitized:
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
        command = [reachable(scenario.program) if scenario.as_nobody else scenario.program]
        command += scenario.args
        if shim:
            env["LD_PRELOAD"] = reachable(tool["shim"]) if scenario.as_nobody else tool["shim"]
            env["ZKSHIM_FAULTS"] = shim
        log = os.path.join(trace, "trace.log")
        if inject is not None or trace_all:
            # The clean run is traced whole; a run with a fault traces the failed call and the
            # calls that write files. An errno is injected with only the traced calls stopped
            # (seccomp), which is quicker; a signal needs every call stopped.
            if trace_all:
                strace = ["strace", "-f", "-y", "-xx", "-s", "65536", "-o", log]
            else:
                call, what, when = inject
                traced = sorted(set(WRITING_CALLS) | set(WRITING_FD_CALLS) | {call})
                how = f"signal={what}" if what.startswith("SIG") else failure(call, what)
                strace = ["strace", "-f", "-y", "-xx", "-o", log,
                          "-e", "trace=" + ",".join(traced), "-e", "signal=none",
                          "-e", f"inject={call}:{how}:when={when}"]
                if not what.startswith("SIG") and SECCOMP:
                    strace.insert(1, "--seccomp-bpf")
            command = strace + command
        if fsize is not None:
            command = ["prlimit", f"--fsize={fsize}:{fsize}", "--"] + command
        with open(keyfile, "rb") as stdin:
            user = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if scenario.as_nobody else {}
            p = subprocess.run(command, cwd=game, env=env, stdin=stdin, capture_output=True,
                               timeout=60, **user)
        status = p.returncode if p.returncode >= 0 else 128 - p.returncode
        files, left = {}, []
        for name in sorted(os.listdir(game)):
            path = os.path.join(game, name)
            if name in scenario.files or name in tool["made"]:
                with open(path, "rb") as f:
                    files[name] = (f.read(), os.stat(path).st_mode & 0o7777)
            elif not (scenario.keeps_state and name == "zkmaint.d"):
                left.append(name)
        others = [os.path.join(d, n) for d in (home, tmp, keys) for n in os.listdir(d)
                  if not (d == keys and n == "keys")]
        written = paths_written(log, game) if os.path.exists(log) else []
        outcome = Outcome(status, p.stdout, p.stderr, files, others, written, left)
        outcome.calls = parse_trace(log) if trace_all else None
        if scenario.keeps_state:
            state = os.path.join(game, "zkmaint.d")
            outcome.state = snapshot(state) if os.path.lexists(state) else None
            outcome.state_mode = os.lstat(state).st_mode if outcome.state is not None else None
            listed = subprocess.run([scenario.program, "--list"], cwd=game, env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            outcome.listing = (listed.returncode, listed.stdout, listed.stderr)
        return outcome
    finally:
        shutil.rmtree(base, ignore_errors=True)


# ---- what a run must leave ---------------------------------------------------------------

class Expected:
    """status: the exit status (None: any, for the loader's calls); done: how many of the
    clean run's file changes happened; cause: an errno name the stderr line must give."""

    def __init__(self, status, done, cause=None):
        self.status, self.done, self.cause = status, done, cause
        self.quiet = False


class MaintModel:
    """zkmaint's clean run: its slot writes in order, and what each failed call leads to."""

    def __init__(self, scenario, calls):
        self.scenario, self.calls = scenario, calls
        self.start = program_start(calls)
        self.writes = []  # (call index, file, offset, bytes)
        for c in calls:
            m = re.match(r'^pwrite64\(\d+<[^>]*/(player\.dat|zkday\.dat)>, "(.*)", (\d+), '
                         r'(\d+)\)', c.text, re.S)
            if m:
                data = c.text[c.text.index('"') + 1:c.text.rindex('", ')]
                self.writes.append((c.index, m.group(1), int(m.group(4)),
                                    data.encode("latin-1")))
        self.total = len(self.writes)
        self.new_modes = {}

    def state(self, done):
        files = dict(self.scenario.files)
        for _, name, offset, data in self.writes[:done]:
            old = files[name]
            if len(old) < offset:
                old += b"\0" * (offset - len(old))
            files[name] = old[:offset] + data + old[offset + len(data):]
        return files

    def writes_before(self, index):
        return sum(1 for w in self.writes if w[0] < index)

    def expect(self, call, err):
        everything = len(self.writes)
        if call.index < self.start:
            return Expected(None, None)
        text = call.text
        data_file = re.search(r"(player\.dat|zkday\.dat)", text)
        stop = self.writes_before(call.index)
        if call.name == "openat" and data_file:
            # Before any slot is touched. A refusal (EACCES, EROFS, EAGAIN) is met by opening
            # the file write-only, whose first read fails; the refusal stays the cause. An open
            # interrupted by a signal that is no break signal is made again.
            if err == "EINTR":
                return Expected(0, everything)
            return Expected(ACCESS, stop, err)
        if call.name == "fcntl" and "F_OFD_SETLK" in text and data_file:
            # The run lock: a refusal with no lock to be found behind it is asked again; any
            # other failure ends the run before any slot.
            if err in ("EINTR", "EAGAIN", "EACCES"):
                return Expected(0, everything)
            return Expected(ACCESS, stop, err)
        if call.name == "fcntl" and "F_OFD_GETLK" in text and data_file:
            # A lock query before a transfer: asked again after EINTR, else it fails the
            # transfer with its errno, never counting as "no lock".
            if err == "EINTR":
                return Expected(0, everything)
            if err == "EAGAIN":
                return Expected(PERMISSION, stop, err)
            return Expected(ACCESS, stop, err)
        if call.name in ("pread64", "pwrite64", "fsync") and data_file:
            if err == "EINTR":
                return Expected(0, everything)
            if err in ("ENOSPC", "EDQUOT", "EFBIG"):
                return Expected(DISK_FULL, stop, err)
            if err == "EAGAIN":
                return Expected(PERMISSION, stop, err)
            return Expected(ACCESS, stop, err)
        if call.name == "newfstatat" and data_file and text.startswith("newfstatat(AT_FDCWD"):
            # The look at a data file before it is opened: made again after EINTR.
            if err == "EINTR":
                return Expected(0, everything)
            return Expected(ACCESS, stop, err)
        if call.name == "newfstatat" and data_file:
            # The look after the open, and where a slot beyond the file's end begins: made
            # again after EINTR.
            if err == "EINTR":
                return Expected(0, everything)
            return Expected(ACCESS, stop, err)
        if call.name == "close" and data_file:
            if err == "EINTR":
                return Expected(0, everything)  # Linux has released the descriptor
            if err in ("ENOSPC", "EDQUOT"):
                return Expected(DISK_FULL, stop, err)
            return Expected(ACCESS, stop, err)
        if call.name == "write" and text.startswith("write(1"):
            if call.index > self.writes[-1][0]:
                return Expected(0, everything)  # after the commit point
            if err == "EINTR":
                return Expected(0, everything)
            return Expected(ACCESS, 0, err)  # the title: no slot has changed
        # Setting up the console and the signals: a failure there changes nothing the run does
        # to the files.
        return Expected(0, everything)


class ConfigModel:
    """zkconfig's clean run: the load of zelkarn.cfg, then its saves, each ending in the
    rename that is its commit point."""

    def __init__(self, scenario, calls):
        self.scenario, self.calls = scenario, calls
        self.start = program_start(calls)
        # The commit point of each save: the rename of its temporary file, or the flush of a
        # file rewritten in place (a directory that refuses a new entry).
        self.commits = []  # (call index, target)
        self.in_place = []  # where a rewrite in place begins: the refused temporary file
        for c in calls:
            # The rename is made on the descriptor of the target's directory.
            m = re.match(r'^renameat2?\(\d+<[^>]*>, "[^"]*", \d+<[^>]*>, "([^"]*)"', c.text) or \
                re.match(r'^fsync\(\d+<[^>]*/(zelkarn\.cfg|zelkarn\.bat)>\)', c.text)
            if m:
                self.commits.append((c.index, m.group(1)))
            if c.name == "openat" and "O_CREAT" in c.text and "= -1 EACCES" in c.text:
                self.in_place.append(c.index)
        self.total = len(self.commits)
        # The call that decided how the last save ended: its rename, or the check step that
        # refused it.
        self.decided = self.commits[-1][0] if self.commits else max(
            c.index for c in calls if c.name == "newfstatat" and '"zelkarn.cfg", {' in c.text
            and re.match(r"newfstatat\(\d+<", c.text) and c.text.endswith(") = 0"))
        # The load: from the open of zelkarn.cfg for reading to its close.
        opened = next(c.index for c in calls if c.index > self.start and c.name == "openat"
                      and '"zelkarn.cfg", O_RDONLY' in c.text and "O_PATH" not in c.text)
        self.load_end = next(c.index for c in calls if c.index > opened and c.name == "close"
                             and "/zelkarn.cfg>" in c.text)
        self.new = {}  # the new bytes of each saved file, from the clean run
        self.new_modes = {}

    def state(self, done):
        files = dict(self.scenario.files)
        for _, name in self.commits[:done]:
            files[name] = self.new[name]
        return files

    def commits_before(self, index):
        return sum(1 for r in self.commits if r[0] < index)

    def target_of(self, call):
        """The file whose save the call belongs to, or None outside the saves."""
        begin = self.load_end
        if not self.commits:
            return "zelkarn.cfg" if begin < call.index <= self.decided else None
        for at, target in self.commits:
            if begin < call.index <= at + 3:  # up to the directory's open, flush and close
                return target
            begin = at + 3
        return None

    def expect(self, call, err):
        everything = self.total
        if call.index < self.start:
            return Expected(None, None)
        text, name = call.text, call.name
        stop = self.commits_before(call.index)
        code = Expected(DOS_CODE[err], stop, err)
        go = Expected(self.scenario.clean_status, everything)  # retried, or a failure that changes nothing asked for
        if name in ("read", "poll") and (text.startswith("read(0") or name == "poll"):
            # Waiting for a key, reading it: a key that cannot be read is the end of input.
            # The first poll is the look at the standard descriptors before anything else.
            if err in ("EINTR", "EAGAIN") or call.index == self.start:
                return go
            return Expected(255, stop)
        if name == "write" and text.startswith("write(1"):
            if err == "EINTR" or call.index > self.decided:
                return go  # written again; after Q's save the status is 0
            return Expected(DOS_CODE[err], stop)
        if call.index <= self.load_end and "zelkarn.cfg" in text:
            if name == "newfstatat" and "AT_SYMLINK_NOFOLLOW" in text:
                return go  # the name looked up: the directory is searched instead
            # The look at the name before the open, the open, the opened file's status (is it
            # a regular file, the one looked at?), the reads and the close.
            if err == "EINTR":
                return go  # made again; an interrupted close has closed
            return code
        target = self.target_of(call)
        if target is None:
            return go  # the console, the signals, the locale
        if err == "EINTR" and name in MADE_AGAIN:
            return go  # a look, an open, a rename or a change of owner or mode: made again
        temp = re.search(r'/\.%s\.\w{6}>|"\.%s\.\w{6}"' % ((re.escape(target),) * 2), text)
        if any(i < call.index for i in self.in_place if self.target_of(self.calls[i]) == target):
            # Rewriting in place: opened again, read, written at 0, cut and flushed; a failure
            # puts the former bytes back. Interrupted calls are made again. After the flush
            # (the commit point) only the file's new status is read, for what the program
            # knows of it.
            if any(at < call.index for at, t in self.commits if t == target):
                return go
            if name in ("openat", "newfstatat", "pread64", "pwrite64", "ftruncate",
                        "fsync") and err == "EINTR":
                return go
            if name in ("openat", "newfstatat", "pread64", "pwrite64", "ftruncate", "fsync"):
                return code
            return go  # the close after the flush
        if name == "newfstatat":
            # The new file's status once flushed tells what the program knows of it; the
            # directory's status, the name's look-up and the target's status on the directory's
            # descriptor are the check step, a fact or a failure.
            if temp:
                return go
            return code
        if name == "openat" and "O_PATH" in text:
            return code  # the target's directory, reached on descriptors
        if name == "openat" and "O_DIRECTORY" in text:
            return go  # the directory opened to be listed and flushed: else held as reached
        if name == "fchown":
            return go  # the owner and group where the host allows them
        if name == "openat" and "O_CREAT" in text and err in ("EACCES", "EPERM") and \
                target in self.scenario.files:
            return go  # the directory refuses a new entry: the file is rewritten in place
        if name in ("access", "faccessat", "faccessat2", "rename", "renameat", "renameat2") or (
                name == "openat" and "O_CREAT" in text):
            return code
        if temp and name == "fchmod":
            return code
        if temp and name in ("write", "fsync", "close"):
            return go if err == "EINTR" else code  # made again; a close has closed
        return go  # the link's handle; the directory's flush after the commit point


# ---- safe nights: zkmaint.d --------------------------------------------------------------

class LocalClock:
    """The local time of the safe nights' runs: a zone that puts now near noon, so that no
    run of the sweep crosses a midnight and a record of today stays today's."""

    def __init__(self):
        self.offset = 12 - time.gmtime().tm_hour  # hours east of UTC
        self.tz = f"ZKT{-self.offset:+d}"  # the POSIX form counts hours west

    def text(self, epoch):
        return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch + self.offset * 3600))


CLOCK = LocalClock()
# The marks a generation may hold besides the files: a night's under way, a restore's.
MARKS = ("running", "restoring")
GENERATION = re.compile(r"^(\d{1,9})_(\d{4}-\d\d-\d\d)_(\d\d)(\d\d)(\d\d)(_before-restore)?$")
RECORD = re.compile(rb"^(\d+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?: (\S+))?\n$")
DATED = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d zkmaint: ")
# A summary line up to the game directory it names ("... zkmaint: /tmp/x/game: ").
GAME_NAMED = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d zkmaint: /[^:]*/game: ")
SIGNALS = {"SIGHUP": 1, "SIGINT": 2, "SIGTERM": 15}
# The errnos a call of zkmaint.d can give, beyond those of RELEVANT.
STATE_RELEVANT = dict(RELEVANT, **{
    "mkdir": ["EIO", "ENOSPC", "EDQUOT", "EACCES", "EROFS", "EMLINK", "ENOMEM", "EINTR"],
    "mkdirat": ["EIO", "ENOSPC", "EDQUOT", "EACCES", "EROFS", "EMLINK", "ENOMEM", "EINTR"],
    "renameat": RELEVANT["rename"],
    "renameat2": RELEVANT["rename"] + ["EEXIST"],
    "unlinkat": ["EIO", "EACCES", "EPERM", "EROFS", "EBUSY", "ENOMEM", "EINTR"],
    "getdents64": ["EIO", "ENOMEM", "EBADF"],
})


def taken_text(name):
    """When a generation was taken, as --list shows it, from its name."""
    m = GENERATION.match(name)
    return f"{m.group(2)} {m.group(3)}:{m.group(4)}:{m.group(5)}"


def kept_pair(k):
    """The files of an older night kept as generation number k: other bytes, other lengths."""
    files = maint_files()
    return {"player.dat": padded(f"Kept {k:02}") + files["player.dat"][30:],
            "zkday.dat": files["zkday.dat"][:-34 * k]}


def generation_name(k, before_restore=False):
    return f"{k}_2020-01-{k:02}_040000" + ("_before-restore" if before_restore else "")


def finish_record(epoch, generation=""):
    return f"{epoch} {CLOCK.text(epoch)}{' ' + generation if generation else ''}\n".encode()


def kept_state(numbers, record=None, marked=(), before_restore=(), leftovers=()):
    """zkmaint.d with the generations of these numbers (the marked ones with the mark of a run
    that did not finish), the finish record, and what a killed run left half made."""
    tree = {}
    for k in numbers:
        files = dict(kept_pair(k))
        if k in marked:
            files["running"] = b""
        tree[generation_name(k, k in before_restore)] = files
    for name in leftovers:
        tree[name] = {"player.dat": b"half"}
    if record is not None:
        tree["finished"] = record
    return tree


def unfinished_state(yesterday):
    """zkmaint.d after a run that did not finish (generation 3 holds its mark), taken of a
    game whose every slot has changed since: the next night finishes it by leaving each slot as
    it is and recording it, then runs its own pass."""
    tree = kept_state([1, 2, 3], finish_record(yesterday, generation_name(2)), marked=[3])
    tree[generation_name(3)] = {"player.dat": b"", "zkday.dat": b"", "running": b""}
    return tree


def is_state_call(c):
    """A call on zkmaint.d or inside it (strace -y names a descriptor's path), or the look at
    the game directory that opening it begins with."""
    return "zkmaint.d" in c.text or c.text.startswith('newfstatat(AT_FDCWD<') and \
        '>, ".", ' in c.text


def is_data_call(c):
    return not is_state_call(c) and bool(
        re.search(r'(?:<[^>]*/|")(?:player\.dat|zkday\.dat)[>"]', c.text))


def open_message(err):
    if err in ("ENOENT", "ENOTDIR"):
        return 76
    return PERMISSION if err in ("EAGAIN", "EBUSY", "ETXTBSY") else ACCESS


def create_message(err):
    if err in ("ENOENT", "ENOTDIR"):
        return 76
    return 67 if err in ("ENOSPC", "EDQUOT", "EMLINK") else ACCESS


def transfer_message(err):
    if err in ("ENOSPC", "EDQUOT", "EFBIG"):
        return DISK_FULL
    if err == "EAGAIN":
        return PERMISSION
    return BAD_RECORD if err in ("EINVAL", "EOVERFLOW") else ACCESS


def state_effect(c, err):
    """The status a failure of this call of zkmaint.d ends the run with, or 0 when the call is
    made again or its failure changes nothing the run does."""
    t = c.text
    if err == "EINTR" and (c.name in MADE_AGAIN or c.name == "fcntl"):
        return 0
    if c.name == "close":
        # What zkmaint writes there is closed and checked (a close interrupted has closed); a
        # directory or a file it read is let go.
        written = re.match(r"close\(\d+<[^>]*/(?:\.new-[^/>]*/(?:player\.dat|zkday\.dat|running|restoring)"
                           r"|\.new-finished)>", t)
        return transfer_message(err) if written and err != "EINTR" else 0
    if c.name in ("write", "read", "fsync"):
        return 0 if err == "EINTR" else transfer_message(err)
    if c.name in ("renameat2", "renameat", "unlinkat"):
        return transfer_message(err)
    if c.name in ("mkdir", "mkdirat") or (c.name == "openat" and "O_CREAT" in t):
        return create_message(err)
    if c.name == "openat" and not re.match(r'openat\(\d+<[^>]*>, "\.", ', t):
        return open_message(err)
    # The look at zkmaint.d and at each entry, a listing, its permission bits.
    return ACCESS


class StateExpected:
    """What a run of a safe night must leave. files: the data file pairs it may leave; gen:
    whether the run's own generation is there ("yes", "no", "either"); record: the finish
    record "old" (as before) or "new" (this run's); kept: the generations from before that
    stay ("all", "clean": those the clean run kept, "clean+": those and maybe more); listed:
    the unfinished run --list names ("before": as before the run, "own": this run's, "none");
    leaves: the names beginning with a dot that may stay; hint: the line that names the
    generation holding the files from before; told: the failure is told on standard error
    although the run ends 0 (a run that ends 0 unlike the clean run always tells why); signal:
    the signal's number, whose summary line says so."""

    def __init__(self, status, files, gen="no", record="old", kept="all", listed="before",
                 cause=None, leaves=(), hint=False, told=False, signal=None):
        self.status, self.files, self.gen, self.record = status, files, gen, record
        self.kept, self.listed, self.cause, self.leaves = kept, listed, cause, set(leaves)
        self.hint, self.told, self.signal = hint, told, signal
        self.summary = True  # the summary line is written (not for a default death)


class StateModel:
    """A safe night's clean run (a night, a skipped night or a restore): where its steps lie in
    the trace, and what a failed call or a signal at each leads to."""

    def __init__(self, scenario, calls, clean):
        self.scenario, self.calls, self.clean = scenario, calls, clean
        self.kind = scenario.kind
        self.start = program_start(calls)
        self.night = MaintModel(scenario, calls)
        self.before = dict(scenario.files)
        self.after = {n: d for n, (d, _) in clean.files.items()}

        def first(pred):
            return next((c.index for c in calls[self.start:] if pred(c)), None)

        # The signals' handlers are set from here: a signal before ends the program by default.
        self.handlers = first(lambda c: c.text.startswith("rt_sigaction(SIGHUP, {sa_handler=0x"))
        self.take = first(lambda c: c.name == "mkdirat" and '".new-' in c.text)
        self.renamed = first(lambda c: c.name == "renameat2")
        self.title = first(lambda c: c.name == "write" and c.text.startswith("write(1<") and
                           "Updating ZK Data File" in c.text)
        def last(pred):
            return max((c.index for c in calls[self.start:] if pred(c)), default=None)

        # A run cut short is finished first, and recorded then: its record's steps come before
        # the night's own, which are the last.
        preparing = lambda c: c.name == "unlinkat" and '".new-finished"' in c.text  # noqa: E731
        renaming = lambda c: c.name == "renameat" and '"finished"' in c.text  # noqa: E731
        self.prepare, self.recorded = last(preparing), last(renaming)
        self.first_prepare = first(preparing)
        self.finish_recorded = first(renaming) if scenario.unfinished and \
            first(renaming) != self.recorded else None
        if self.kind == "skip":
            # The skipped night's one line: a signal before it ends the run, after it nothing.
            self.commit = first(lambda c: c.name == "write" and c.text.startswith("write(1<"))
        else:
            # Break signals held: a signal from here on waits for the commit and changes nothing.
            self.commit = first(lambda c: c.name == "rt_sigprocmask" and
                                "SIG_BLOCK, [HUP INT TERM]" in c.text)
        if self.finish_recorded is not None and self.kind == "night":
            # Breaks are held while the run cut short is finished too: the night's own commit
            # is the one after its record.
            self.commit = first(lambda c: c.index > self.finish_recorded and
                                c.name == "rt_sigprocmask" and
                                "SIG_BLOCK, [HUP INT TERM]" in c.text)
        # The last flush of a restore, after which it is done.
        self.restored = max((c.index for c in calls if c.name == "fsync" and is_data_call(c)),
                            default=None)
        # The generations before the run, newest first, and the one the run takes.
        self.kept = {n: item for n, item in (scenario.state or {}).items()
                     if GENERATION.match(n)}
        self.order = sorted(self.kept, key=lambda n: -int(GENERATION.match(n).group(1)))
        highest = max((int(GENERATION.match(n).group(1)) for n in self.kept), default=0)
        self.own_number = highest + 1
        self.own = re.compile(rf"^{highest + 1}_\d{{4}}-\d\d-\d\d_\d{{6}}"
                              rf"{'_before-restore' if self.kind == 'restore' else ''}$")
        self.dotted = {n for n in (scenario.state or {}) if n.startswith(".")}
        self.survivors = {n for n in (clean.state or {}) if n in self.kept}
        # The slot each call of the pass works on: a signal stops the pass at the next slot.
        self.slot_of = {}
        slot = 0
        for c in calls:
            m = re.search(r"(player\.dat|zkday\.dat)>, (?:F_OFD_GETLK, \{[^}]*l_start=(\d+)|"
                          r'"[^"]*"(?:\.\.\.)?, \d+, (\d+)\))', c.text)
            if m and self.title is not None and c.index > self.title:
                offset = int(m.group(2) or m.group(3))
                slot = offset // (450 if m.group(1) == "player.dat" else 34) + 1
            self.slot_of[c.index] = slot

    # -- what each step leads to

    def in_pass(self, c):
        return (self.kind == "night" and self.title is not None and is_data_call(c) and
                self.title < c.index < self.commit)

    def finished(self, leaves=(), kept="clean", record="new", told=False):
        """The clean run's outcome."""
        if self.kind == "restore":
            return StateExpected(0, [self.restored_pair()], gen="yes", leaves=leaves, told=told)
        if self.kind == "skip":
            return StateExpected(0, [self.before], leaves=leaves, told=told)
        keep = self.scenario.keep > 0
        return StateExpected(0, [self.after], gen="yes" if keep else "no", record=record,
                             kept=kept, listed="none", leaves=leaves, told=told)

    def restored_pair(self):
        """The files of the generation numbered scenario.restore: a number is a generation's
        for good."""
        return dict(next(self.kept[n] for n in self.order
                         if int(GENERATION.match(n).group(1)) == self.scenario.restore))

    def failed(self, status, index, done, cause=None, leaves=(), hint=None):
        """A run that failed at the call of this index, with done slot writes made."""
        gen = "yes" if self.renamed is not None and index > self.renamed else "no"
        if self.kind == "night":
            files = [self.night.state(done)]
        else:
            files = [self.before]
        leaves = set(leaves)
        if self.first_prepare is not None and index >= self.first_prepare:
            leaves.add(".new-finished")  # never taken for a record
        if hint is None:
            # As its earlier slots were written, the line that names the way back.
            hint = self.kind == "night" and gen == "yes" and done > 0
        night_gen = self.kind == "night" and gen == "yes"
        e = StateExpected(status, files, gen=gen, listed="none" if night_gen else "before",
                          cause=cause, leaves=leaves, hint=hint)
        if self.finish_recorded is not None and index > self.finish_recorded:
            # The run cut short is finished and recorded: its mark is gone, the record is its.
            e.record, e.listed = "any", "none"
        return e

    def expect(self, c, what):
        if what.startswith("SIG"):
            return self.expect_signal(c, SIGNALS[what])
        i, err = c.index, what
        named = {n for n in self.dotted if n in c.text}
        if is_state_call(c):
            if err == "EINTR" and (c.name in MADE_AGAIN or c.name == "fcntl"):
                # Made again, the commit's rename too, and a listing's open (fdopendir looks
                # at its descriptor with fcntl).
                return self.finished()
            if self.recorded is not None and i == self.recorded:
                # The record's rename is the commit: before it is done the night is not
                # counted, and both files go back as they were.
                return self.failed(state_effect(c, err), i, 0, err, hint=False)
            if self.recorded is not None and i >= self.recorded:
                # After the commit: the record, the marks, the old generations' removal. The
                # night is counted: a failure there is told and the status stays 0.
                leaves = named | self.removing(c)
                return self.finished(leaves=leaves, kept="clean+", record="new",
                                     told=c.name == "fsync" and err != "EINTR")
            opened = re.match(r'openat\(\d+<[^>]*>, "([^"]*)"', c.text)
            opened = opened.group(1) if opened else None
            if self.kind == "restore" and self.restored is not None and i > self.restored and \
                    opened is not None and self.own.match(opened):
                # Done: the mark's removal goes through the generation, opened first. A mark
                # that stays is told: the next run would put it back again.
                e = self.finished(told=True)
                e.listed = "restore"
                return e
            if self.finish_recorded is not None and i > self.finish_recorded and \
                    opened in self.kept and (self.recorded is None or i < self.recorded):
                # The run cut short is recorded: its mark's removal goes through its
                # generation, opened first, as it can.
                return self.finished()
            if named or (c.name == "unlinkat" and ("/running" in c.text or
                                                   '"running"' in c.text)):
                # What a killed run left goes at the next take, as it can; a mark is taken out
                # as it can.
                return self.finished(leaves=named)
            if c.name == "unlinkat" and ("/restoring" in c.text or '"restoring"' in c.text):
                # A restore done whose mark stays is told: the next run would put it back again.
                e = self.finished(told=True)
                e.listed = "restore"
                return e
            status = state_effect(c, err)
            if status == 0:
                return self.finished()
            return self.failed(status, i, self.night.writes_before(i), err)
        if is_data_call(c):
            if self.kind == "skip" and (c.name == "close" or (
                    c.name == "openat" and err in ("EACCES", "EROFS", "EAGAIN"))):
                # A skipped night lets its files go unchecked, and reads and writes nothing of
                # them: a refusal met by opening write-only changes nothing.
                return self.finished()
            if self.kind == "restore" and self.commit is not None and i > self.commit:
                if i > self.restored:
                    return self.finished()  # done: closing changes nothing
                if err == "EINTR" and c.name in ("pwrite64", "ftruncate", "fsync"):
                    return self.finished()  # written, cut or flushed again
                # Both files go back to what they were.
                return self.failed(transfer_message(err), i, 0, err, hint=False)
            if self.kind == "night" and self.commit is not None and i > self.commit and \
                    c.name == "fsync" and (self.recorded is None or i < self.recorded):
                # The commit's data flushes: one that fails puts both files back (from the
                # generation, else from the records as the pass read them), and nothing has
                # changed. One interrupted is made again.
                if err == "EINTR":
                    return self.finished()
                return self.failed(transfer_message(err), i, 0, err, hint=False)
            if self.kind == "night" and self.commit is not None and i > self.commit and \
                    c.name == "close":
                # The night is counted and recorded: a close told changes nothing (one
                # interrupted has closed).
                return self.finished(told=err != "EINTR")
            e = self.night.expect(c, err)
            if e.status == 0:
                return self.finished()
            return self.failed(e.status, i, e.done, e.cause)
        if c.name == "write" and c.text.startswith("write(1<"):
            if self.kind == "skip" and i == self.commit:
                # The skipped night's one line not written: a failure like the title's.
                return self.finished() if err == "EINTR" else self.failed(ACCESS, i, 0, err)
            if self.title is not None and i == self.title and err != "EINTR":
                # No slot has changed; the generation holds the files as they are.
                return self.failed(ACCESS, i, 0, err, hint=False)
            return self.finished()  # after the commit, or written again
        # The console, the signals, the locale, memory: nothing the run does changes.
        return self.finished()

    def removing(self, c):
        """The names of zkmaint.d whose removal this call is part of."""
        return {m for m in re.findall(r"zkmaint\.d/(\.old-[^/>]*)", c.text)} | \
               {m for m in re.findall(r'"(\.old-[^"/]*)"', c.text)}

    def expect_signal(self, c, n):
        i = c.index
        if self.commit is not None and i >= self.commit:
            return self.finished()
        if self.kind == "night":
            low = self.night.writes_before(i + 1)
            slot = self.slot_of.get(i, 0)
            high = low if slot == 0 else max(low, sum(
                1 for w in self.night.writes if self.writes_slot(w) <= slot))
            if self.night.writes and i > self.night.writes[-1][0]:
                high = self.night.total  # seen after the pass, before the commit
            files = [self.night.state(k) for k in range(low, high + 1)]
        else:
            files = [self.before]
        if self.take is None or i < self.take:
            gen = "no"
        elif i > self.renamed:
            gen = "yes"
        else:
            gen = "either"  # the copies' last piece decides
        # A signal in the last slot is seen once the record is prepared.
        leaves = {".new-finished"} if self.prepare is not None else set()
        e = StateExpected(128 + n, files, gen=gen, listed="own" if self.kind == "night" else
                          "before", leaves=leaves | self.dotted, signal=n)
        if self.finish_recorded is not None and i < self.recorded:
            # Held while the run cut short is finished, a signal ends the night after it.
            e.record, e.listed = "any", "any"
        e.summary = self.handlers is not None and i > self.handlers
        return e

    def writes_slot(self, w):
        _, name, offset, _ = w
        return offset // (450 if name == "player.dat" else 34) + 1


def check_state(model, exp, outcome, label):
    problems = []
    sc = model.scenario
    got = {n: d for n, (d, _) in outcome.files.items()}
    status = outcome.status
    if outcome.left:
        problems.append(f"left in the game directory: {outcome.left}")
    if outcome.others:
        problems.append(f"written outside the game directory: {outcome.others}")
    if outcome.written:
        problems.append(f"calls that wrote outside the game directory: {outcome.written[:3]}")
    for n, (_, mode) in outcome.files.items():
        if mode != sc.modes[n]:
            problems.append(f"{n} has mode {mode:o}, not {sc.modes[n]:o}")
    if status != exp.status:
        problems.append(f"status {status}, want {exp.status}")
    if got not in exp.files:
        if got == model.before:
            problems.append("the data files are as before the run")
        elif got == model.after:
            problems.append("the data files are as after the clean run")
        elif model.kind == "restore" and got == model.restored_pair():
            problems.append("the data files are the restored generation's")
        else:
            pair = [n for n in ("player.dat", "zkday.dat")
                    if got.get(n) not in [f.get(n) for f in exp.files]]
            problems.append(f"the data files are not a pair the run may leave ({pair} differ)")

    # zkmaint.d, name by name.
    tree = outcome.state
    if tree is None:
        if sc.state is not None or status == 0:
            problems.append("no zkmaint.d")
        tree = {}
    elif not stat.S_ISDIR(outcome.state_mode) or outcome.state_mode & 0o7777 != 0o755:
        problems.append(f"zkmaint.d has mode {outcome.state_mode:o}")
    own = []
    for name, (kind, mode, content) in sorted(tree.items()):
        if name in model.kept or model.own.match(name):
            if model.own.match(name):
                own.append(name)
            want = {n: d for n, d in model.kept.get(name, model.before).items()
                    if n not in MARKS}
            if kind != "dir":
                problems.append(f"generation {name} is a {kind}")
                continue
            files = {n: d for n, (k, _, d) in content.items() if n not in MARKS}
            if files != want:
                problems.append(f"generation {name} does not hold its files whole: "
                                f"{sorted(content)}")
            modes = {mode} | {m for _, m, _ in content.values()}
            if mode != 0o755 or any(m != 0o644 for _, m, _ in content.values()):
                problems.append(f"generation {name} has modes {sorted(modes)}")
        elif name == "finished":
            pass
        elif name.startswith("."):
            allowed = exp.leaves | (model.dotted if status != 0 else set())
            if name not in allowed:
                problems.append(f"zkmaint.d/{name} left")
        else:
            problems.append(f"zkmaint.d/{name} is no generation")
    if len(own) > 1:
        problems.append(f"more than one new generation: {own}")
    if exp.gen == "yes" and not own:
        problems.append("the run's generation is missing")
    if exp.gen == "no" and own:
        problems.append(f"a generation was taken: {own}")
    present = {n for n in tree if n in model.kept}
    if exp.kept == "all" and present != set(model.kept):
        problems.append(f"generations from before removed: {sorted(set(model.kept) - present)}")
    if exp.kept == "clean" and present != model.survivors:
        problems.append(f"generations from before kept: {sorted(present)}, want "
                        f"{sorted(model.survivors)}")
    if exp.kept == "clean+" and not model.survivors <= present:
        problems.append(f"generations removed beyond the newest {sc.keep}")

    # The record of the last finished run.
    record = tree.get("finished", (None, None, None))[2]
    before = (sc.state or {}).get("finished")
    if exp.record == "old" and record != before:
        problems.append(f"the finish record changed: {record!r}")
    if exp.record == "new":
        m = RECORD.match(record or b"")
        if not m:
            problems.append(f"no finish record of this run: {record!r}")
        else:
            epoch = int(m.group(1))
            names = (m.group(3) or b"").decode()
            if m.group(2).decode() != CLOCK.text(epoch) or abs(epoch - time.time()) > 900:
                problems.append(f"the finish record's time is wrong: {record!r}")
            if names != (own[0] if own and sc.keep else ""):
                problems.append(f"the finish record names {names!r}, not the run's generation")

    # What --list shows of zkmaint.d: the generations newest first, and an unfinished run.
    code, out, err = outcome.listing
    if code != 0:
        problems.append(f"zkmaint --list ended {code}: {err[:200]!r}")
    tail = out.decode("latin-1").splitlines()[25:]
    gens = sorted((n for n in tree if GENERATION.match(n) and tree[n][0] == "dir"),
                  key=lambda n: -int(GENERATION.match(n).group(1)))
    want = [f"generation {GENERATION.match(n).group(1)}  {taken_text(n)}" +
            ("  before a restore" if n.endswith("_before-restore") else "")
            for n in gens]
    unfinished = {"before": sc.unfinished, "none": None, "any": None,
                  "own": f"the run of {taken_text(own[0])[:16]} did not finish" if own else
                  sc.unfinished,
                  "restore": f"the restore of generation {sc.restore} did not finish"}[exp.listed]
    if unfinished:
        want.append(unfinished)
    if exp.listed == "any":
        # Either run's mark may stand: the one cut short before, or the night's own.
        tail = [line for line in tail if not line.startswith("the run of ")]
    if tail != want:
        problems.append(f"zkmaint --list shows {tail}, want {want}")

    # Standard error and output.
    if status != 0 and exp.signal is None and exp.status is not None:
        if not outcome.stderr.startswith(b"zkmaint: "):
            problems.append(f"no cause line on stderr: {outcome.stderr[:200]!r}")
        elif exp.cause and os.strerror(getattr(E, exp.cause)).encode() not in outcome.stderr:
            problems.append(f"stderr does not name {exp.cause}: {outcome.stderr[:200]!r}")
    k = model.own_number
    hint = f"zkmaint: generation {k} holds the files from before this run (zkmaint --restore={k})"
    hint = hint.encode()
    if exp.hint and status not in (0, None) and hint not in outcome.stderr:
        problems.append(f"stderr does not name the generation from before: "
                        f"{outcome.stderr[-300:]!r}")
    if status == 0 and exp.status == 0:
        # A night counted but not recorded, old generations not removed, a leftover of its own
        # (what a killed run left goes as it can): told.
        deviates = (model.kind == "night" and record == before) or \
            present != model.survivors or \
            any(n.startswith(".") and n not in model.dotted for n in tree)
        if (deviates or exp.told) and not outcome.stderr:
            problems.append("the run ended 0 unlike the clean run and told nothing")
        if model.kind in ("restore", "skip"):
            first = outcome.stdout.splitlines()[:1]
            if first != model.clean.stdout.splitlines()[:1] and not (
                    not first and b"zkmaint: standard output: " in outcome.stderr):
                problems.append(f"its line is {outcome.stdout[:200]!r}")
    if "--summary" in sc.args and exp.summary:
        dated = [line for line in (outcome.stdout + outcome.stderr).splitlines()
                 if DATED.match(line)]
        clean = [line for line in model.clean.stdout.splitlines() if DATED.match(line)]
        if len(dated) != 1:
            problems.append(f"{len(dated)} summary lines")
        elif not GAME_NAMED.match(dated[0]):
            problems.append(f"the summary line names no game directory: {dated[0]!r}")
        elif status == 0:
            # Each run has a game directory of its own: what follows its name is compared.
            if GAME_NAMED.sub(b"", dated[0]) != GAME_NAMED.sub(b"", clean[0]):
                problems.append(f"the summary line is {dated[0]!r}")
        else:
            want = b"failed: " + (f"ended by signal {exp.signal};".encode()
                                  if exp.signal else b"")
            if not GAME_NAMED.sub(b"", dated[0]).startswith(want):
                problems.append(f"the summary line is {dated[0]!r}")
    if problems:
        return [f"{sc.name}: {label}: " + "; ".join(problems)]
    return []


def state_injections(model, sanitized):
    """(call, errno) to inject for a safe night: every call of zkmaint.d, of the data files
    outside the pass and of the output, at every occurrence with every errno; the pass's own
    calls (the plain night's sweep fails each of them many times) and the console's at a few
    spread occurrences."""
    groups = {}
    for c in model.calls[model.start:]:
        if c.name in NEVER_FAIL:
            continue
        if model.in_pass(c):
            group = "pass"
        elif is_state_call(c) or is_data_call(c) or c.name == "write":
            group = "own"
        else:
            group = "other"
        groups.setdefault((c.name, group), []).append(c)
    out = []
    for (name, group), calls in sorted(groups.items()):
        if name == "brk":
            # The kernel's brk tells a refusal by the break it returns, never by an errno: an
            # injected one is taken for the new break and wrecks the C library's heap.
            continue
        errs = ["ENOMEM"] if name in ALLOCATOR_CALLS else STATE_RELEVANT.get(name, OTHER_ERRNOS)
        most = {"own": len(calls), "pass": 3, "other": 2}[group]
        if sanitized:
            if name not in STATE_RELEVANT:
                continue
            most = min(most, MOST_OCCURRENCES // 3)
        for salt, err in enumerate(errs):
            out += [(c, err) for c in sample(calls, most, salt * 3)]
    return out


def state_extra_jobs(model):
    """Short writes of what goes into zkmaint.d (the generation's copies, the record), written on
    after each; the same with the rest refused (ENOSPC); and file-size limits at each of their
    sizes."""
    jobs = []
    writes = [c for c in model.calls if c.name == "write" and is_state_call(c)]
    for k, c in enumerate(writes):
        size = int(re.search(r"\) = (\d+)$", c.text).group(1))
        what = re.search(r"zkmaint\.d/([^>]*)>", c.text).group(1)
        for cut in sorted({1, size // 2} - {0, size}):
            jobs.append((model.finished(), f"the write of {what} stores {cut} bytes",
                         dict(shim=f"write|{k + 1}|1|0|0|{cut}|/zkmaint.d/")))
            jobs.append((model.expect(c, "ENOSPC"),
                         f"the write of {what} stores {cut} bytes, then ENOSPC",
                         dict(shim=f"write|{k + 1}|1|0|0|{cut}|/zkmaint.d/;"
                                   f"write|{k + 2}|1|{E.ENOSPC}|0|0|/zkmaint.d/")))
    # Where each write of the run ends: a limit below it refuses it (EFBIG), also in place.
    ends = []
    for c in model.calls:
        if c in writes:
            ends.append((c, int(re.search(r"\) = (\d+)$", c.text).group(1))))
        elif c.name == "pwrite64" and is_data_call(c):
            m = re.search(r", (\d+)\) = (\d+)$", c.text)
            ends.append((c, int(m.group(1)) + int(m.group(2))))
    for limit in sorted({0} | {end + d for c, end in ends if c in writes for d in (-1, 0)}):
        first = next((c for c, end in ends if end > limit), None)
        expected = model.finished() if first is None else model.expect(first, "EFBIG")
        jobs.append((expected, f"file size limit {limit}", dict(fsize=limit)))
    return jobs


def signal_injections(model, sanitized):
    """(call, signal) for a safe night: a break signal at each step, in turn SIGTERM, SIGINT
    and SIGHUP; in the pass at every fourth."""
    out = []
    for c in model.calls[model.start:]:
        if c.name in ("exit_group", "exit") or (model.in_pass(c) and c.index % 4):
            continue
        out.append((c, ["SIGTERM", "SIGINT", "SIGHUP"][len(out) % 3]))
    return out[::3] if sanitized else out


# ---- checks ------------------------------------------------------------------------------

def slot_view(name, data):
    size = 450 if name == "player.dat" else 34
    return [data[i:i + size] for i in range(0, len(data), size)]


def check(model, expected, outcome, label, maint):
    problems = []
    sc = model.scenario
    want_files = model.state(expected.done) if expected.done is not None else None
    got = {n: d for n, (d, _) in outcome.files.items()}
    if outcome.left:
        problems.append(f"left in the game directory: {outcome.left}")
    if outcome.others:
        problems.append(f"written outside the game directory: {outcome.others}")
    if outcome.written:
        problems.append(f"calls that wrote outside the game directory: {outcome.written[:3]}")
    for n, (_, mode) in outcome.files.items():
        want_mode = sc.modes.get(n, model.new_modes.get(n))
        if want_mode is not None and mode != want_mode:
            problems.append(f"{n} has mode {mode:o}, not {want_mode:o}")
    if want_files is None:
        # A loader's call: the files are as before or as after, nothing else.
        if got != model.state(0) and got != model.state(model.total):
            problems.append("the files are neither as before nor as after the run")
        if outcome.status == 0 and got != model.state(model.total):
            problems.append("status 0 but the run's changes are not all there")
    else:
        if got != want_files:
            for n in sorted(set(got) | set(want_files)):
                if got.get(n) == want_files.get(n):
                    continue
                if maint and n in got and n in want_files:
                    a, b = slot_view(n, got[n]), slot_view(n, want_files[n])
                    bad = [i + 1 for i in range(max(len(a), len(b)))
                           if (a[i] if i < len(a) else None) != (b[i] if i < len(b) else None)]
                    problems.append(f"{n}: slots {bad} differ from the clean run's after "
                                    f"{expected.done} writes (length {len(got[n])}, "
                                    f"want {len(want_files[n])})")
                else:
                    problems.append(f"{n}: not as after {expected.done} of the clean run's saves"
                                    f" ({'missing' if n not in got else repr(got[n][:60])})")
        if outcome.status != expected.status:
            problems.append(f"status {outcome.status}, want {expected.status}")
    if outcome.status not in (0, 255) and expected.status is not None and not expected.quiet:
        program = "zkmaint" if maint else "zkconfig"
        if not outcome.stderr.startswith(program.encode() + b": "):
            problems.append(f"no cause line on stderr: {outcome.stderr[:200]!r}")
        elif expected.cause and os.strerror(getattr(E, expected.cause)).encode() not in \
                outcome.stderr:
            problems.append(f"stderr does not name {expected.cause}: {outcome.stderr[:200]!r}")
    if problems:
        return [f"{sc.name}: {label}: " + "; ".join(problems)]
    return []


# ---- the sweep ---------------------------------------------------------------------------

def sample(occurrences, k, salt):
    """At most k of the occurrences, always the first and the last, the rest spread evenly and
    shifted by salt, so that each errno meets other ones."""
    if len(occurrences) <= k:
        return list(occurrences)
    picked = {0, len(occurrences) - 1}
    step = (len(occurrences) - 1) / (k - 1)
    for i in range(k - 2):
        picked.add(int((i + 1) * step + salt) % len(occurrences))
    return [occurrences[i] for i in sorted(picked)]


def injections(model, sanitized):
    """(call, errno, occurrence) to inject, from the clean trace."""
    by_name = {}
    for c in model.calls:
        by_name.setdefault(c.name, []).append(c)
    out = []
    for name, calls in sorted(by_name.items()):
        if name in NEVER_FAIL:
            continue
        program = [c for c in calls if c.index >= model.start]
        loader = [c for c in calls if c.index < model.start]
        errs = ["ENOMEM"] if name in ALLOCATOR_CALLS else RELEVANT.get(name, OTHER_ERRNOS)
        most = MOST_OCCURRENCES
        if sanitized:
            # The sanitizer's runtime makes calls of its own (memory, signal stacks) and dies
            # when they fail; only the calls at the programs' host boundary are swept, fewer
            # times each, and not the loader's.
            if name not in RELEVANT:
                continue
            most, loader = MOST_OCCURRENCES // 3, []
        for salt, err in enumerate(errs):
            for c in sample(program, most, salt * 3):
                out.append((c, err))
        # The loader's calls: the first of each with every errno, the last with one.
        for c in loader[:1]:
            out += [(c, err) for err in errs]
        for c in loader[1:][-1:]:
            out.append((c, errs[0]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maint", required=True)
    ap.add_argument("--config", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--only", default="", help="run only scenarios whose name has this text")
    args = ap.parse_args()
    for name in ("maint", "config", "shim"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if not shutil.which("strace") or not shutil.which("prlimit"):
        print("fault sweep: needs strace and prlimit")
        return 77
    global SECCOMP
    SECCOMP = seccomp_works()
    started = time.monotonic()
    failures, runs = [], 0

    maint_tool = {"shim": args.shim, "made": set()}
    config_tool = {"shim": args.shim, "made": {"zelkarn.bat", "zelkarn.cfg"}}
    keys_q = b"c\nb\nNew BBS\nq\nq\n"
    keys_m = b"m\nzelkarn.bat\n\n" + keys_q
    scenarios = [
        (Scenario("zkmaint, a full game", args.maint, maint_files(),
                  {"player.dat": 0o644, "zkday.dat": 0o640}), maint_tool, True),
        (Scenario("zkmaint, zkday.dat ends in slot 21", args.maint, maint_files(True),
                  {"player.dat": 0o644, "zkday.dat": 0o644}), maint_tool, True),
        (Scenario("zkconfig Q", args.config, {"zelkarn.cfg": cfg(b"Old")},
                  {"zelkarn.cfg": 0o640}, keys_q), config_tool, False),
        (Scenario("zkconfig M over a batch file, then Q", args.config,
                  {"zelkarn.cfg": cfg(b"Old"), "zelkarn.bat": b"old batch\r\n"},
                  {"zelkarn.cfg": 0o640, "zelkarn.bat": 0o604}, keys_m), config_tool, False),
        (Scenario("zkconfig M, a new batch file, then Q", args.config,
                  {"zelkarn.cfg": cfg(b"Old")}, {"zelkarn.cfg": 0o640}, keys_m),
         config_tool, False),
        # The game's user may write zelkarn.cfg but not its directory: Q rewrites it in place.
        (Scenario("zkconfig Q in place", args.config, {"zelkarn.cfg": cfg(b"Old")},
                  {"zelkarn.cfg": 0o640}, keys_q, as_nobody=True), config_tool, False),
        # Q refuses a read-only zelkarn.cfg (code 5): no fault may make it replace the file.
        (Scenario("zkconfig Q over a read-only zelkarn.cfg", args.config,
                  {"zelkarn.cfg": cfg(b"Old")}, {"zelkarn.cfg": 0o444}, keys_q, 5),
         config_tool, False),
    ]
    covered = {}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.workers)
    pending = []  # (the run under way, what checks it, its scenario and label)
    for sc, tool, maint in scenarios:
        if args.only and args.only not in sc.name:
            continue
        if sc.as_nobody and os.geteuid() != 0:
            print(f"{sc.name}: skipped, needs root to run as nobody")
            continue
        outcome = run(sc, tool, trace_all=True, sanitized=args.sanitized)
        calls = outcome.calls
        if outcome.status != sc.clean_status:
            failures.append(f"{sc.name}: the clean run ended {outcome.status}: "
                            f"{outcome.stderr[:300]!r}")
            continue
        model = MaintModel(sc, calls) if maint else ConfigModel(sc, calls)
        after = {n: d for n, (d, _) in outcome.files.items()}
        if maint:
            if model.state(len(model.writes)) != after:
                failures.append(f"{sc.name}: the clean trace's writes do not give its files")
                continue
        else:
            model.new = after
            mask = os.umask(0)
            os.umask(mask)
            model.new_modes = {n: 0o666 & ~mask for n in after if n not in sc.modes}
            if sorted(t for _, t in model.commits) != sorted(
                    n for n in after if after[n] != sc.files.get(n)):
                failures.append(f"{sc.name}: the clean trace's saves do not give its files")
                continue
        if (sc.files == after) != (sc.clean_status != 0):
            failures.append(f"{sc.name}: the clean run's files do not fit its status")
            continue

        jobs = []
        for c, err in injections(model, args.sanitized):
            label = f"{c.name} #{c.occurrence} {err} ({re.sub(r'[^ -~]', '?', c.text[:90])})"
            covered.setdefault(sc.name, set()).add((c.name, err))
            expected = model.expect(c, err)
            if c.name == "write" and c.text.startswith("write(2"):
                expected.cause = None
                expected.quiet = True  # the cause line is the write that fails
            jobs.append((model, expected, label, dict(inject=(c.name, err, c.occurrence))))
        extra = maint_extra_jobs(model) if maint else config_extra_jobs(model)
        # Under the sanitizers a run is slower: every fourth short write and size limit.
        jobs += extra[::4] if args.sanitized else extra
        for m, e, label, kw in jobs:
            pending.append((pool.submit(run, sc, tool, sanitized=args.sanitized, **kw),
                            lambda o, m=m, e=e, label=label, maint=maint: check(m, e, o, label,
                                                                               maint),
                            sc.name, label))

    # The safe nights: --keep, --once-a-day (also a skipped night), --restore. Each errno at
    # each call in turn, and a break signal at each step.
    for sc in night_scenarios(args.maint):
        if args.only and args.only not in sc.name:
            continue
        outcome = run(sc, maint_tool, trace_all=True, sanitized=args.sanitized)
        if outcome.status != 0:
            failures.append(f"{sc.name}: the clean run ended {outcome.status}: "
                            f"{outcome.stderr[:300]!r}")
            continue
        model = StateModel(sc, outcome.calls, outcome)
        clean = check_state(model, model.finished(), outcome, "the clean run")
        if clean:
            failures += clean
            continue
        for c, what in state_injections(model, args.sanitized) + \
                signal_injections(model, args.sanitized):
            label = f"{c.name} #{c.occurrence} {what} ({re.sub(r'[^ -~]', '?', c.text[:100])})"
            if not what.startswith("SIG"):
                covered.setdefault(sc.name, set()).add((c.name, what))
            expected = model.expect(c, what)
            pending.append((pool.submit(run, sc, maint_tool, sanitized=args.sanitized,
                                        inject=(c.name, what, c.occurrence)),
                            lambda o, m=model, e=expected, label=label: check_state(m, e, o,
                                                                                     label),
                            sc.name, label))
        extra = state_extra_jobs(model)
        for expected, label, kw in extra[::4] if args.sanitized else extra:
            pending.append((pool.submit(run, sc, maint_tool, sanitized=args.sanitized, **kw),
                            lambda o, m=model, e=expected, label=label: check_state(m, e, o,
                                                                                     label),
                            sc.name, label))

    for future, checker, name, label in pending:
        runs += 1
        try:
            failures += checker(future.result())
        except subprocess.TimeoutExpired:
            failures.append(f"{name}: {label}: did not end")
    pool.shutdown()

    for line in failures:
        print("FAIL " + line)
    for name, pairs in covered.items():
        print(f"{name}: {len({c for c, _ in pairs})} calls, {len(pairs)} call and errno pairs")
    print(f"fault sweep: {runs} runs, {len(failures)} failed, "
          f"{time.monotonic() - started:.1f} s")
    return 1 if failures else 0


def night_scenarios(program):
    """The safe nights over a full game: --keep=3 over three generations (with what a killed
    run left), after a run that did not finish, and on the first night; --once-a-day without
    --keep; skipped nights; a restore of generation 2, and --restore after an earlier restore
    (the newest night's generation, not the restore's own)."""
    now = int(time.time())
    yesterday, today = now - 86400, now - 3600
    modes = {"player.dat": 0o644, "zkday.dat": 0o640}

    def night(name, args, state, kind="night", keep=0, restore=0, unfinished=None):
        sc = Scenario(name, program, maint_files(), modes, args=args, state=state,
                      keeps_state=True)
        sc.kind, sc.keep, sc.restore, sc.unfinished = kind, keep, restore, unfinished
        return sc

    return [
        night("zkmaint --keep=3 --summary over three generations", ["--keep=3", "--summary"],
              kept_state([1, 2, 3], finish_record(yesterday, generation_name(3)),
                         leftovers=[".new-9_2020-01-09_040000", ".old-1_2019-12-31_040000"]),
              keep=3),
        night("zkmaint --keep=3 --once-a-day after a night that did not finish",
              ["--keep=3", "--once-a-day"], unfinished_state(yesterday),
              keep=3, unfinished="the run of 2020-01-03 04:00 did not finish"),
        night("zkmaint --keep=3, the first night", ["--keep=3"], None, keep=3),
        night("zkmaint --once-a-day --summary", ["--once-a-day", "--summary"],
              kept_state([1, 2], finish_record(yesterday))),
        night("zkmaint --once-a-day --keep=3, skipped", ["--once-a-day", "--keep=3"],
              kept_state([1, 2, 3], finish_record(today, generation_name(3))), kind="skip",
              keep=3),
        night("zkmaint --once-a-day --summary, skipped", ["--once-a-day", "--summary"],
              kept_state([1], finish_record(today)), kind="skip"),
        night("zkmaint --restore=2", ["--restore=2"],
              kept_state([1, 2, 3], finish_record(today, generation_name(3))), kind="restore",
              restore=2),
        night("zkmaint --restore after a restore", ["--restore"],
              kept_state([1, 2, 3, 4], finish_record(yesterday, generation_name(3)),
                         before_restore=[4]), kind="restore", restore=3),
    ]


def maint_extra_jobs(model):
    """Short writes and file-size limits: the slot writes of the clean run, one by one."""
    jobs = []
    everything = len(model.writes)
    for k, (index, name, offset, data) in enumerate(model.writes):
        nth = sum(1 for w in model.writes[:k] if w[1] == name) + 1
        cut = [1, len(data) // 2, len(data) - 1][k % 3]
        # A short write is written on from where it stopped: the slot becomes whole.
        jobs.append((model, Expected(0, everything),
                     f"write {k + 1} ({name} at {offset}) stores {cut} bytes",
                     dict(shim=f"pwrite|{nth}|1|0|0|{cut}|{name}")))
        # The rest cannot be written: the stored bytes are put back, the slot is as before.
        for err in ("ENOSPC", "EFBIG", "EIO"):
            status = ACCESS if err == "EIO" else DISK_FULL
            jobs.append((model, Expected(status, k, err),
                         f"write {k + 1} ({name} at {offset}) stores {cut} bytes, then {err}",
                         dict(shim=f"pwrite|{nth}|1|0|0|{cut}|{name};"
                                   f"pwrite|{nth + 1}|1|{getattr(E, err)}|0|0|{name}")))
    # The file-size limit at every slot boundary, a byte either side, and inside slots.
    sizes = set()
    for name, length in (("player.dat", 450), ("zkday.dat", 34)):
        for n in range(0, 25):
            for d in (-1, 0, 1, length // 2):
                if n * length + d >= 0:
                    sizes.add(n * length + d)
    longest = max(len(d) for d in model.scenario.files.values())
    for limit in sorted(s for s in sizes if s <= longest + 450):
        first = next((k for k, w in enumerate(model.writes) if w[2] + len(w[3]) > limit),
                     None)
        if first is None:
            expected = Expected(0, everything)
        else:
            expected = Expected(DISK_FULL, first, "EFBIG")
        jobs.append((model, expected, f"file size limit {limit}", dict(fsize=limit)))
    return jobs


def config_extra_jobs(model):
    """Short writes of a save and file-size limits for the temporary files."""
    jobs = []
    everything = len(model.commits)
    if not model.commits:
        return jobs
    for k, (at, target) in enumerate(model.commits):
        length = len(model.new[target])
        in_place = model.calls[at].name == "fsync"
        for cut in (1, length // 2, length - 1):
            if in_place:
                # One write at offset 0: a short one fails the save (101), the former bytes
                # are put back.
                jobs.append((model, Expected(101, k),
                             f"the write in place of {target} stores {cut} bytes",
                             dict(shim=f"pwrite|1|1|0|0|{cut}|/{target}")))
                continue
            # The temporary file is written on after a short write.
            jobs.append((model, Expected(0, everything),
                         f"the write of {target} stores {cut} bytes",
                         dict(shim=f"write|1|1|0|0|{cut}|/.{target}.")))
            jobs.append((model, Expected(101, k, "ENOSPC"),
                         f"the write of {target} stores {cut} bytes, then ENOSPC",
                         dict(shim=f"write|1|1|0|0|{cut}|/.{target}.;"
                                   f"write|2|1|{E.ENOSPC}|0|0|/.{target}.")))
    longest = max(len(d) for d in model.new.values())
    for limit in range(0, longest + 2, 7):
        first = next((k for k, (_, t) in enumerate(model.commits) if len(model.new[t]) > limit),
                     None)
        expected = Expected(0, everything) if first is None else Expected(101, first, "EFBIG")
        jobs.append((model, expected, f"file size limit {limit}", dict(fsize=limit)))
    return jobs


if __name__ == "__main__":
    sys.exit(main())
