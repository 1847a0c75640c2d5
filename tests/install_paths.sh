#!/bin/sh
# The installed files that name installed paths, made for the prefix of each install: units,
# crontab line and man page of a /usr/local-style install call that prefix's zkmaint, the
# package's call /usr/bin/zkmaint, and the package carries the template unit and timer for
# several games, the sample game, Debian's copyright file, changelog and compressed man pages,
# and in /etc/zelkarn a host settings file that sets nothing, as a conffile. An install puts
# that file into its prefix's configuration directory and never over an edited one.
# systemd-analyze verifies the installed units.
#   tests/install_paths.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "$*" >&2; exit 1; }
has_line() { grep -qxF "$2" "$1" || fail "$1 lacks the line: $2"; }

prefix="$work/usr/local"
cmake --install "$build" --prefix "$prefix" >/dev/null
examples="$prefix/share/doc/zelkarn-sysop-tools/examples"
has_line "$examples/zkmaint.service" "ExecStart=$prefix/bin/zkmaint --keep=7 --once-a-day --wait=600 --summary"
has_line "$examples/zkmaint@.service" "ExecStart=$prefix/bin/zkmaint -C %f --keep=7 --once-a-day --wait=600 --summary"
grep -q "^5 4-10 \* \* \* $prefix/bin/zkmaint -C [^ ]* --keep=7 --once-a-day --wait=600 --summary " "$examples/crontab" || fail "crontab: $(cat "$examples/crontab")"
# The man pages are installed compressed (gzip -9n, as Debian wants them), under any prefix.
page="$prefix/share/man/man1/zkmaint.1.gz"
zcat "$page" | grep -qF "$prefix/bin/zkmaint" || fail "zkmaint.1 names no $prefix/bin/zkmaint"
zcat "$page" | grep -qF "$prefix/share/doc/zelkarn-sysop-tools/examples" \
    || fail "zkmaint.1 names no examples directory under $prefix"

# The host settings file lands in the prefix's configuration directory, mode 0644, every line
# a comment: as installed it sets nothing. Its ZK_DRIVE_C and dosemu2 lines, uncommented, are
# settings the installed zkconfig takes from it, and a second install keeps that edit.
conf="$prefix/etc/zelkarn/host.conf"
[ -f "$conf" ] || fail "the install lacks $conf"
[ "$(stat -c %a "$conf")" = 644 ] || fail "$conf has mode $(stat -c %a "$conf")"
! grep -qv '^#' "$conf" || fail "$conf has a line that is no comment: $(grep -v '^#' "$conf" | head -n 1)"
cmp -s "$conf" "$examples/host.conf" || fail "$conf is not the example host.conf"
check() { (cd "$work" && XDG_CONFIG_HOME=/nonexistent "$prefix/bin/zkconfig" --check 2>&1) || true; }
! check | grep -q "host.conf:[0-9]\|refused" || fail "the installed $conf sets or refuses: $(check)"
sed -i -e "s|^#ZK_DRIVE_C=.*|ZK_DRIVE_C=$work|" -e 's|^#\(ZK_DOS_RUNNER=dosemu .*\)|\1|' "$conf"
cmake --install "$build" --prefix "$prefix" >/dev/null
for name in ZK_DRIVE_C ZK_DOS_RUNNER; do
    check | grep -q "^ok: $name=.* (from $conf:[0-9]*)\$" || fail "$name is not taken from $conf: $(check)"
done

# The installed zkconfig finds its prefix's host settings file from where it runs.
printf 'ZK_DRIVE_C=relative\n' > "$conf"
status=0
said=$(cd "$work" && XDG_CONFIG_HOME=/nonexistent "$prefix/bin/zkconfig" </dev/null 2>&1 >/dev/null) || status=$?
[ "$status" = 64 ] || fail "zkconfig with a bad $conf ended with $status"
case $said in
"zkconfig: $conf:1: "*) ;;
*) fail "zkconfig did not name its prefix's host.conf: $said" ;;
esac
[ -x "$examples/sample-game.sh" ] || fail "the examples lack sample-game.sh"

# The units as systemd reads them (with systemd-analyze where the machine has it); the
# programs they start exist at this prefix (their man pages are not in the search path of
# man, so those are not looked up).
units="$work/units"
mkdir "$units"
cp "$examples"/zkmaint.service "$examples"/zkmaint.timer "$examples"/zkmaint@.service \
   "$examples"/zkmaint@.timer "$units"/
if systemd-analyze --version >/dev/null 2>&1; then
    (cd "$units" && systemd-analyze verify --man=no ./zkmaint.service ./zkmaint.timer \
        ./zkmaint@srv-dos-c-doors-zelkarn.service ./zkmaint@srv-dos-c-doors-zelkarn.timer) \
        || fail "systemd-analyze verify refused the installed units"
else
    [ -x "$prefix/bin/zkmaint" ] || fail "the units start $prefix/bin/zkmaint, which is not there"
fi

# The package installs under /usr.
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" | grep -q '/examples/zkmaint@\.service$' || fail "the package lacks zkmaint@.service"
dpkg-deb -c "$deb" | grep -q '/examples/zkmaint@\.timer$' || fail "the package lacks zkmaint@.timer"
dpkg-deb -c "$deb" | grep -q '/examples/host\.conf$' || fail "the package lacks the example host.conf"
dpkg-deb -c "$deb" | grep -q '/examples/sample-game\.sh$' || fail "the package lacks sample-game.sh"
# In /etc the package holds its host settings file, a conffile, and nothing else.
in_etc=$(dpkg-deb -c "$deb" | sed -n 's|.* \./etc/\(.*[^/]\)$|/etc/\1|p')
[ "$in_etc" = /etc/zelkarn/host.conf ] || fail "the package's files in /etc: $in_etc"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/zelkarn/host.conf ] \
    || fail "the package's conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"
dpkg-deb -x "$deb" "$work/root"
! grep -qv '^#' "$work/root/etc/zelkarn/host.conf" || fail "the packaged host.conf sets something"
packaged="$work/root/usr/share/doc/zelkarn-sysop-tools/examples"
has_line "$packaged/zkmaint.service" "ExecStart=/usr/bin/zkmaint --keep=7 --once-a-day --wait=600 --summary"
has_line "$packaged/zkmaint@.service" "ExecStart=/usr/bin/zkmaint -C %f --keep=7 --once-a-day --wait=600 --summary"
grep -q "^5 4-10 \* \* \* /usr/bin/zkmaint -C [^ ]* --keep=7 --once-a-day --wait=600 --summary " "$packaged/crontab" || fail "packaged crontab: $(cat "$packaged/crontab")"

# Debian's documents: the copyright file, and the changelog and man pages as gzip -9n makes
# them: no file name in the header (flags byte 0) and no time stamp (four zero bytes), so
# the same tree packs to the same bytes.
doc="$work/root/usr/share/doc/zelkarn-sysop-tools"
grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$doc/copyright" || fail "the package's copyright file is not machine-readable"
for gz in "$doc/changelog.gz" "$work"/root/usr/share/man/man1/zkmaint.1.gz \
          "$work"/root/usr/share/man/man1/zkconfig.1.gz; do
    gzip -t "$gz" || fail "$gz is no gzip file"
    header=$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')
    [ "$header" = 0000000000 ] || fail "$gz carries a name or a time stamp: $header"
done
zcat "$doc/changelog.gz" | head -n 1 | grep -q '^zelkarn-sysop-tools (' \
    || fail "the packaged changelog is not in Debian's format"
echo "installed paths agree with their prefix"
