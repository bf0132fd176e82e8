#!/bin/sh
# Reads a whole 180K disc through comhost over a socat pseudo-terminal pair
# at 115200 bit/s and compares the time with a local copy of the same image.
#   bench/remote_fullread.sh [BUILD_DIR]
# A pty moves bytes as fast as the host can; the nominal rate is what a real
# cable would allow (about 11.5 KB/s), printed for comparison.
set -eu
build=${1:-build}
plinth=$build/tools/plinth/plinth
comhost=$build/tools/comhost/comhost
work=$(mktemp -d)
socat_pid=
comhost_pid=
cleanup() {
    [ -n "$comhost_pid" ] && kill "$comhost_pid" 2>/dev/null || true
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$plinth" create "$work/disc.dsk" --format pcw180 --type dsk >/dev/null
socat pty,raw,echo=0,link="$work/near" pty,raw,echo=0,link="$work/far" &
socat_pid=$!
for _ in $(seq 50); do [ -e "$work/near" ] && [ -e "$work/far" ] && break; sleep 0.1; done
"$comhost" "$work/far,115200" 2>"$work/comhost.log" &
comhost_pid=$!
sleep 0.3

now() { date +%s.%N; }
t0=$(now)
"$plinth" convert "$work/disc.dsk" "$work/local.img" --type raw >/dev/null
t1=$(now)
"$plinth" convert "serial:$work/near,115200,$work/disc.dsk" "$work/remote.img" --type raw >/dev/null
t2=$(now)
cmp "$work/local.img" "$work/remote.img"
bytes=$(wc -c <"$work/remote.img")
awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$bytes" 'BEGIN {
    l = b - a; r = c - b;
    printf "local read:  %d bytes in %.3f s\n", n, l;
    printf "remote read: %d bytes in %.3f s (%.1f KB/s, %.1fx the local time)\n", n, r, n / r / 1024, r / l;
    printf "115200 bit/s line alone: %.1f s\n", n * 10 / 115200;
}'
