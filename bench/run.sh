#!/usr/bin/env bash
# Measures zkmaint over full 24-slot files, side by side with bench/reference.c.
#   bench/run.sh PATH/TO/zkmaint [PATH/TO/zkmaint-reference] [RUNS]
# Builds nothing: the reference is built with the project (build/bench/zkmaint-reference).
# Needs strace and GNU time (/usr/bin/time).
set -euo pipefail

zkmaint=$(realpath "${1:?usage: bench/run.sh PATH/TO/zkmaint [REFERENCE] [RUNS]}")
reference=$(realpath "${2:-$(dirname "$zkmaint")/bench/zkmaint-reference}")
runs=${3:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Full files: 24 named players, each day record with the given played flag and idle count.
make_files() { # dir played idle
    python3 - "$@" <<'PY'
import struct, sys
d, played, idle = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(f"{d}/player.dat", "wb") as p, open(f"{d}/zkday.dat", "wb") as z:
    for n in range(1, 25):
        name = f"Bench Player {n:02}".ljust(30).encode()
        p.write(name + bytes((i * 7 + n) % 256 for i in range(420)))
        z.write(name + struct.pack("<hh", played, idle))
PY
}

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m}'; }

for scenario in active wiping; do
    src="$work/$scenario.src"; mkdir -p "$src"
    if [ "$scenario" = active ]; then make_files "$src" 1 3; else make_files "$src" 0 30; fi
    run="$work/run"; mkdir -p "$run"

    echo "== $scenario: all 24 players $([ "$scenario" = active ] && echo 'played since the last run' || echo 'at their 31st idle day')"
    for prog in "$zkmaint" "$reference"; do
        cp "$src"/*.dat "$run"/
        ( cd "$run" && strace -f -c -o "$work/strace.txt" "$prog" >/dev/null )
        cp "$src"/*.dat "$run"/
        ( cd "$run" && strace -f -e trace=write -o "$work/writes.txt" "$prog" >/dev/null )
        cp "$src"/*.dat "$run"/
        ( cd "$run" && /usr/bin/time -v "$prog" >/dev/null 2>"$work/time.txt" )
        echo "-- $(basename "$prog")"
        echo "   system calls by kind (strace -c -f):"
        awk '/^ *[0-9]/ && $NF != "total" { printf "     %-16s %s\n", $NF, $4 }' "$work/strace.txt" | sort
        echo "   writes to standard output: $(grep -c '^[0-9]* *write(1,' "$work/writes.txt" || true)"
        echo "   peak resident memory: $(awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$work/time.txt") KiB"
    done

    : > "$work/t.zk"; : > "$work/t.ref"
    for ((i = 0; i < runs; i++)); do
        for prog in zk ref; do
            cp "$src"/*.dat "$run"/
            bin=$([ $prog = zk ] && echo "$zkmaint" || echo "$reference")
            cd "$run"
            start=$EPOCHREALTIME; "$bin" >/dev/null; end=$EPOCHREALTIME
            cd - >/dev/null
            echo "($end - $start) * 1000000" | bc -l >>"$work/t.$prog"
        done
    done
    zk=$(median <"$work/t.zk"); ref=$(median <"$work/t.ref")
    echo "-- median wall time over $runs runs: zkmaint ${zk} us, reference ${ref} us, ratio $(echo "$zk / $ref" | bc -l | cut -c1-4)"

    # The cost of a generation: the same run with --keep=7 (a state directory that already
    # holds seven, so each run also removes the oldest), next to the plain run above.
    cp "$src"/*.dat "$run"/; rm -rf "$run/zkmaint.d"
    for ((i = 0; i < 7; i++)); do ( cd "$run" && "$zkmaint" --keep=7 >/dev/null ); done
    cp "$src"/*.dat "$run"/
    ( cd "$run" && strace -f -c -o "$work/strace.txt" "$zkmaint" --keep=7 >/dev/null )
    echo "-- zkmaint --keep=7"
    echo "   system calls by kind (strace -c -f):"
    awk '/^ *[0-9]/ && $NF != "total" { printf "     %-16s %s\n", $NF, $4 }' "$work/strace.txt" | sort
    : > "$work/t.keep"
    for ((i = 0; i < runs; i++)); do
        cp "$src"/*.dat "$run"/
        cd "$run"
        start=$EPOCHREALTIME; "$zkmaint" --keep=7 >/dev/null; end=$EPOCHREALTIME
        cd - >/dev/null
        echo "($end - $start) * 1000000" | bc -l >>"$work/t.keep"
    done
    keep=$(median <"$work/t.keep")
    echo "-- median wall time over $runs runs: zkmaint --keep=7 ${keep} us, plain ${zk} us, ratio $(echo "$keep / $zk" | bc -l | cut -c1-4)"
    rm -rf "$run/zkmaint.d"
done
