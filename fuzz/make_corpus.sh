#!/usr/bin/env bash
# Writes the small seed corpus of the fuzz targets into fuzz/corpus/. All data invented.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, struct

def put(target, name, data):
    os.makedirs(f"corpus/{target}", exist_ok=True)
    with open(f"corpus/{target}/{name}", "wb") as f:
        f.write(data)

# Settings files: the saved form, CR-only and LF-only lines, a SUB, overlong lines.
put("config_reader", "saved", b"Joe Sysop\r\nThe Dungeon\r\nreserved\r\nC:\\GAME\\\r\nC:\\BBS\\\r\n")
put("config_reader", "cr_only", b"a\rb\rc\rd\re\rsixth\r")
put("config_reader", "lf_only", b"a\nb\nc\n")
put("config_reader", "sub", b"a\r\nb\r\n\x1ac\r\nd\r\n")
put("config_reader", "long", b"x" * 300 + b"\r\n" + b"y" * 5000 + b"\r\n\r\n" + b"z" * 256)

def name(s):
    return s.ljust(30).encode()

def player(who, seed):
    return who + bytes((i * 7 + seed) % 256 for i in range(420))

def day(who, played, idle):
    return who + struct.pack("<hh", played, idle)

def maint(files):
    p, d = files
    return struct.pack("<H", len(p)) + p + d

blank = b" " * 30
rows = [(name("Arwen"), 1, 3), (name("Borin"), 0, 30), (name("Cael"), 0, 32767),
        (name("Dara"), 2, 31), (blank, 0, 0)]
p = b"".join(player(w, i) for i, (w, _, _) in enumerate(rows))
d = b"".join(day(w, pl, idle) for w, pl, idle in rows)
put("maint_pass", "mixed", maint((p, d)))
put("maint_pass", "empty", struct.pack("<H", 0))
put("maint_pass", "zeros", maint((b"\0" * 900, b"\0" * 68)))
put("maint_pass", "partial", maint((player(name("Eowyn"), 9)[:300], day(name("Eowyn"), 1, 0))))

# Keys: lines of every kind, erasing, control bytes, a break, 8-bit bytes.
put("console_input", "lines", bytes([30]) + b"one\r\ntwo\nthree\r\r\n")
put("console_input", "erase", bytes([255]) + b"ab\x08c\x7f\x7f\x7fd\x01\x1be\n")
put("console_input", "break", bytes([5]) + b"abcdefgh\n\x03rest\n")
put("console_input", "long", bytes([126]) + b"k" * 200 + b"\r\n\xe9\xff\n")
PY
