#!/bin/sh
# Makes a sample Zelkarn game directory to try zkmaint and zkconfig on, without touching a
# real game: player.dat and zkday.dat with three invented players in the game's own record
# layout (450-byte player slots, 34-byte day slots, 24 of each), and a zelkarn.cfg.
#   examples/sample-game.sh DIR      (DIR must not exist yet)
set -eu

dir=${1:?usage: examples/sample-game.sh DIR}
[ -e "$dir" ] && { echo "$dir exists already; give a new directory" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

text() { printf "%-$2.$2s" "$1"; }                  # a text field: cut or padded with spaces
zeros() { head -c "$1" /dev/zero; }                 # a numeric field holding zero
int16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"; }

# One player slot: name, two texts, two reals, a word, the three daily counters, a text,
# five numbers, six texts, four numbers, four labels and 26 bytes that belong to no field.
player() { # name class home weapon
    text "$1" 30; text "$2" 30; text "$3" 30
    zeros 8; text "" 2; zeros 8; text "" 2; zeros 2
    int16 4; int16 4; int16 1
    text "$4" 30; zeros 20
    for t in "Slew a cave troll" "Found the lost map" "" "" "" ""; do text "$t" 30; done
    zeros 16
    for l in "1:" "1:" "1:" "1:"; do text "$l" 15; done
    zeros 26
}

day() { text "$1" 30; int16 "$2"; int16 "$3"; } # name played idleDays

{
    player "Arwen Tallspear" "Ranger" "Silverwood" "Longbow"
    player "Borin Ironfist" "Warrior" "Deepdelve" "War hammer"
    player "Cael the Quiet" "Thief" "Harbour Row" "Twin daggers"
    for n in $(seq 4 24); do player "" "" "" ""; done
} > "$dir/player.dat"

{
    day "Arwen Tallspear" 1 0   # played since the last run: counters refreshed
    day "Borin Ironfist" 0 4    # idle: one more idle day
    day "Cael the Quiet" 0 30   # idle for the 31st run: the slot is wiped
    for n in $(seq 4 24); do day "" 0 0; done
} > "$dir/zkday.dat"

printf 'Sample Sysop\r\nThe Sample BBS\r\n\r\n%s\\\r\n%s\\bbs\\\r\n' "$dir" "$dir" > "$dir/zelkarn.cfg"
mkdir -p "$dir/bbs"

echo "Sample game in $dir: $(wc -c < "$dir/player.dat") bytes of players, $(wc -c < "$dir/zkday.dat") bytes of days."
