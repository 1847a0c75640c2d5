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

Failures of the dynamic loader's calls, before the program's own code runs, are injected once
each; for those only the files are checked. Exit status 0 when every run passed, 1 otherwise,
77 when strace is missing.
"""

import argparse
import atexit
import concurrent.futures
import errno
import os
import re
import shutil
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
    def __init__(self, name, program, files, modes, keys=b"", clean_status=0, as_nobody=False):
        self.name, self.program, self.files, self.modes = name, program, files, modes
        self.keys, self.clean_status, self.as_nobody = keys, clean_status, as_nobody


class Outcome:
    def __init__(self, status, stdout, stderr, files, others, written, left):
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.files, self.others, self.written, self.left = files, others, written, left


# The calls that create, write, rename or remove files, traced in every run so that a file
# written outside the game directory shows.
WRITING_CALLS = ["openat", "open", "creat", "rename", "renameat", "renameat2", "unlink",
                 "unlinkat", "mkdir", "mkdirat", "link", "linkat", "symlink", "symlinkat",
                 "truncate", "chmod", "fchmodat", "chown", "fchownat", "lchown", "mknod",
                 "mknodat"]
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")


def paths_written(log, game):
    """Paths outside game that a traced run opened for writing, created, renamed or removed."""
    outside = []
    with open(log, encoding="latin-1") as f:
        for raw in f:
            line = readable(PID.sub("", raw))
            m = re.match(r"^(\w+)\((.*)", line)
            if not m or m.group(1) not in WRITING_CALLS:
                continue
            call, rest = m.group(1), m.group(2)
            if call in ("openat", "open") and not WRITE_FLAGS.search(rest):
                continue
            # Each name, with the directory a relative one is taken in (-y shows it).
            for dirpart, name in re.findall(r'(?:AT_FDCWD<([^>]*)>, )?"([^"]*)"', rest):
                full = os.path.normpath(name if name.startswith("/") else
                                        os.path.join(dirpart or game, name))
                if full == "/dev/null":
                    continue
                if full != game and not full.startswith(game + "/"):
                    outside.append(line.strip())
    return outside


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


def run(scenario, tool, inject=None, shim=None, fsize=None, trace_all=False, sanitized=False):
    """Runs the scenario once in fresh directories; its outcome (with trace_all, also the
    calls of its whole trace). As nobody, the game directory is root's and nobody's are the
    game's files, HOME and TMPDIR: a directory that refuses a new entry."""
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
        if scenario.as_nobody:
            os.chmod(base, 0o755)
            for path in [home, tmp, trace] + [os.path.join(game, n) for n in scenario.files]:
                os.chown(path, NOBODY, NOBODY)
        keyfile = os.path.join(keys, "keys")
        with open(keyfile, "wb") as f:
            f.write(scenario.keys)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp,
               "LC_ALL": "C", "TERM": "dumb"}
        if sanitized:
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
        command = [reachable(scenario.program) if scenario.as_nobody else scenario.program]
        if shim:
            env["LD_PRELOAD"] = reachable(tool["shim"]) if scenario.as_nobody else tool["shim"]
            env["ZKSHIM_FAULTS"] = shim
        log = os.path.join(trace, "trace.log")
        if inject is not None or trace_all:
            # The clean run is traced whole; a run with a fault traces the failed call and the
            # calls that write files.
            if trace_all:
                strace = ["strace", "-f", "-y", "-xx", "-s", "65536", "-o", log]
            else:
                call, err, when = inject
                traced = sorted(set(WRITING_CALLS) | {call})
                strace = ["strace", "-f", "-y", "-xx", "-o", log,
                          "-e", "trace=" + ",".join(traced), "-e", "signal=none",
                          "-e", f"inject={call}:{failure(call, err)}:when={when}"]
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
            else:
                left.append(name)
        others = [os.path.join(d, n) for d in (home, tmp, keys) for n in os.listdir(d)
                  if not (d == keys and n == "keys")]
        written = paths_written(log, game) if os.path.exists(log) else []
        outcome = Outcome(status, p.stdout, p.stderr, files, others, written, left)
        outcome.calls = parse_trace(log) if trace_all else None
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
            # the file write-only, whose first read fails; the refusal stays the cause.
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
        if call.name == "newfstatat" and data_file:
            return Expected(ACCESS, stop, err)  # where a slot beyond the file's end begins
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
            m = re.match(r'^rename\("[^"]*", "([^"]*)"\)', c.text) or re.match(
                r'^fsync\(\d+<[^>]*/(zelkarn\.cfg|zelkarn\.bat)>\)', c.text)
            if m:
                self.commits.append((c.index, m.group(1)))
            if c.name == "openat" and "O_CREAT" in c.text and "= -1 EACCES" in c.text:
                self.in_place.append(c.index)
        self.total = len(self.commits)
        # The call that decided how the last save ended: its rename, or the check step that
        # refused it.
        self.decided = self.commits[-1][0] if self.commits else max(
            c.index for c in calls if c.name == "newfstatat" and '"zelkarn.cfg", {' in c.text
            and c.text.endswith(", 0) = 0"))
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
            if name == "newfstatat" and '""' in text:
                return code  # the opened file's status: is it a regular file?
            if name == "newfstatat":
                return go  # the name looked up: the directory is searched instead
            if err == "EINTR":
                return go  # opened or read again; an interrupted close has closed
            return code
        target = self.target_of(call)
        if target is None:
            return go  # the console, the signals, the locale
        temp = re.search(r'/\.%s\.\w{6}>|"\.%s\.\w{6}"' % ((re.escape(target),) * 2), text)
        if any(i < call.index for i in self.in_place if self.target_of(self.calls[i]) == target):
            # Rewriting in place: opened again, read, written at 0, cut and flushed; a failure
            # puts the former bytes back. Interrupted calls are made again.
            if name in ("pread64", "pwrite64", "ftruncate", "fsync") and err == "EINTR":
                return go
            if name in ("openat", "newfstatat", "pread64", "pwrite64", "ftruncate", "fsync"):
                return code
            return go  # the close after the flush
        if name == "newfstatat":
            # The name's look-up and the link's own status read nothing into the save; the
            # target's status is the check step, a fact or a failure.
            if "AT_SYMLINK_NOFOLLOW" in text or '""' in text:
                return go
            return code
        if name == "openat" and "O_PATH" in text:
            return go  # not a link, then
        if name == "fchown":
            return go  # the owner and group where the host allows them
        if name == "openat" and "O_CREAT" in text and err in ("EACCES", "EPERM") and \
                target in self.scenario.files:
            return go  # the directory refuses a new entry: the file is rewritten in place
        if name in ("access", "faccessat", "faccessat2", "rename") or (
                name == "openat" and "O_CREAT" in text):
            return code
        if temp and name == "fchmod":
            return code
        if temp and name in ("write", "fsync", "close"):
            return go if err == "EINTR" else code  # made again; a close has closed
        return go  # the link's handle; the directory's flush after the commit point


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
        futures = [(pool.submit(run, sc, tool, sanitized=args.sanitized, **kw), m, e, label)
                   for m, e, label, kw in jobs]
        for f, m, e, label in futures:
            runs += 1
            try:
                failures += check(m, e, f.result(), label, maint)
            except subprocess.TimeoutExpired:
                failures.append(f"{sc.name}: {label}: did not end")
    pool.shutdown()

    for line in failures:
        print("FAIL " + line)
    for name, pairs in covered.items():
        print(f"{name}: {len({c for c, _ in pairs})} calls, {len(pairs)} call and errno pairs")
    print(f"fault sweep: {runs} runs, {len(failures)} failed, "
          f"{time.monotonic() - started:.1f} s")
    return 1 if failures else 0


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
