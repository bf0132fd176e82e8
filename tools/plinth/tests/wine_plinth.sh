#!/usr/bin/env bash
# plinth.exe under Wine against the Linux plinth: a raw image of random bytes
# (every CR, LF and ^Z a text-mode file would mangle) becomes a gzip'd DSK on
# Windows and comes back whole on Linux, and plinth.exe writes raw sectors to
# its standard output byte for byte. Each CHECK.EXE after them is a Windows
# check program that must end with status 0, given a scratch file name.
#   wine_plinth.sh PLINTH.EXE PLINTH [CHECK.EXE]...
set -euo pipefail
exe=$(realpath "$1")
native=$(realpath "$2")
shift 2
checks=()
for c in "$@"; do checks+=("$(realpath "$c")"); done
work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $(basename "$f")"; tail -n 20 "$f"; done >&2
  exit 1
}

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >"$work/wineboot.log" 2>&1 || true
cd "$work"
head -c 184320 /dev/urandom >disc.img
# The format is named every time: a boot sector of random bytes leaves
# nothing sound to guess the geometry from.

wine "$exe" convert -f pcw180 disc.img disc.dsk.gz 2>>wine.log || fail "plinth.exe could not convert"
"$native" convert -f pcw180 disc.dsk.gz back.img 2>>linux.log || fail "the Linux plinth could not read plinth.exe's image"
cmp disc.img back.img || fail "the image came back changed"
wine "$exe" convert -f pcw180 -t raw disc.dsk.gz - >stdout.img 2>>wine.log || fail "plinth.exe could not write to its output"
cmp disc.img stdout.img || fail "plinth.exe's standard output is not the image"
echo "plinth.exe under Wine wrote and read 184320 bytes as Linux does"
for c in "${checks[@]}"; do
  wine "$c" 'Z:'"$(printf '%s' "$work/check.img" | tr / '\\')" >check.log 2>&1 || fail "$(basename "$c") failed"
  echo "$(basename "$c"): $(tr -d '\r' <check.log)"
done
