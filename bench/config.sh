#!/usr/bin/env bash
# Measures zkconfig's screen output on a real terminal (tmux, 80 x 25) under strace:
# the writes to standard output between two key waits, and the bytes of each main-menu
# redraw.   bench/config.sh PATH/TO/zkconfig
# Builds nothing. Needs tmux, strace and python3.
set -euo pipefail

zkconfig=$(realpath "${1:?usage: bench/config.sh PATH/TO/zkconfig}")
work=$(mktemp -d)
sock="zkbench-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/C:/GAME"
printf 'Joe Sysop\r\nThe Dungeon\r\n\r\nC:\\GAME\\\r\nC:\\BBS\\\r\n' > "$work/zelkarn.cfg"
tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -c "$work" \
    "strace -f -e trace=read,write -s 65536 -o '$work/trace' '$zkconfig'; touch '$work/done'; sleep 60"

wait_for() { for _ in $(seq 250); do tmux -L "$sock" capture-pane -p | grep -qF "$1" && return 0; sleep 0.02; done; return 1; }
keys() { tmux -L "$sock" send-keys -l "$1"; tmux -L "$sock" send-keys Enter; }

wait_for "Your Command Great Warrior"
keys ""; sleep 0.2              # an empty line: the menu is drawn again
keys "x"; sleep 0.2             # no command: drawn again
keys "c"; wait_for "Configure Zelkarn"
keys "q"; sleep 0.2
keys "q"
for _ in $(seq 250); do [ -e "$work/done" ] && break; sleep 0.02; done

python3 - "$work/trace" <<'PY'
import re, sys
reads = writes = 0
between, menus, screens = [], [], 0
for line in open(sys.argv[1], encoding="latin-1"):
    m = re.match(r'\d+\s+(read|write)\((\d+), "(.*)", \d+\)\s+=\s+(\d+)', line)
    if not m:
        continue
    call, fd, text, n = m.group(1), int(m.group(2)), m.group(3), int(m.group(4))
    if call == "read" and fd == 0:
        between.append(writes)
        writes = 0
    elif call == "write" and fd == 1:
        writes += 1
        if "Zelkarn Config Menu" in text:
            menus.append((n, text.count("\\33[") - text.count("\\33[1;25r") - text.count("\\33[25;999H") - text.count("\\33[1J") - text.count("\\33[H")))
between.append(writes)
print(f"writes to standard output between two key waits: at most {max(between)} "
      f"({len(between)} waits)")
for i, (n, sgr) in enumerate(menus, 1):
    print(f"main-menu redraw {i}: {n} bytes, {sgr} colour change(s)")
PY
