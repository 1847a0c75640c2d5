#!/usr/bin/env python3
"""Measures the waits between doors and nights.

    bench/waits.py PATH/TO/zkmaint PATH/TO/libzkfaultshim.so [RUNS]

1. The last lock's release to the night's start: a night waits under --wait while a door's
   read lock holds the run lock's byte; the lock goes at a moment that falls anywhere in the
   night's asking period, and the night's start is the moment its title reaches the pipe.
2. A night's end to the waiting door's command start: a night holds the run lock for 100 ms
   (paused by the fault shim at its first slot write, after the door came), a door waits
   for it, and its command prints the time it started; the night's end is the moment its
   process has ended.

Prints the median, the 10th and 90th percentile and the largest of each, in milliseconds.
"""
import fcntl
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

RUN_LOCK_BYTE = 1 << 40


def make_game(d):
    with open(f"{d}/player.dat", "wb") as p, open(f"{d}/zkday.dat", "wb") as z:
        for n in range(1, 25):
            name = f"Bench Player {n:02}".ljust(30).encode()
            p.write(name + bytes((i * 7 + n) % 256 for i in range(420)))
            z.write(name + struct.pack("<hh", 0, 3))


def sleeping(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "S"
    except OSError:
        return False


def wait_until(done, seconds=5.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.001)
    return False


def release_to_start(zkmaint, d):
    make_game(d)
    fd = os.open(f"{d}/player.dat", os.O_RDONLY)
    # struct flock: l_type, l_whence, l_start, l_len, l_pid (0 for an OFD lock)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_RDLCK, 0, RUN_LOCK_BYTE, 1, 0))
    night = subprocess.Popen([zkmaint, "--wait=30"], cwd=d, stdout=subprocess.PIPE)
    wait_until(lambda: sleeping(night.pid))
    time.sleep(random.uniform(0.05, 0.15))  # anywhere in the asking period
    released = time.time()
    os.close(fd)
    night.stdout.read(1)
    started = time.time()
    night.stdout.read()
    night.wait()
    return (started - released) * 1000


def end_to_door(zkmaint, shim, d):
    make_game(d)
    paused = f"{d}/paused"
    if os.path.exists(paused):
        os.unlink(paused)
    env = dict(os.environ, LD_PRELOAD=shim, ZKSHIM_FAULTS="pwrite|1|1|0|100|0|zkday.dat",
               ZKSHIM_PAUSED=paused)
    night = subprocess.Popen([zkmaint], cwd=d, env=env, stdout=subprocess.DEVNULL)
    if not wait_until(lambda: os.path.exists(paused)):
        raise SystemExit("the night was not paused: is the shim built?")
    door = subprocess.Popen([zkmaint, "--door", "--", "date", "+%s.%N"], cwd=d,
                            stdout=subprocess.PIPE)
    ended = []
    waiter = threading.Thread(target=lambda: (night.wait(), ended.append(time.time())))
    waiter.start()
    out = door.stdout.read()
    door.wait()
    waiter.join()
    return (float(out) - ended[0]) * 1000


def summary(name, ms):
    ms = sorted(ms)
    pick = lambda q: ms[min(len(ms) - 1, int(q * len(ms)))]
    print(f"{name}: median {pick(0.5):.1f} ms, 10% {pick(0.1):.1f}, 90% {pick(0.9):.1f}, "
          f"largest {ms[-1]:.1f} ({len(ms)} runs)")


def main():
    zkmaint, shim = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    d = tempfile.mkdtemp()
    try:
        summary("the last lock's release to the night's start",
                [release_to_start(zkmaint, d) for _ in range(runs)])
        summary("a night's end to the waiting door's command start",
                [end_to_door(zkmaint, shim, d) for _ in range(runs)])
    finally:
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
