#!/usr/bin/env bash
# plinth.exe under Wine against the Linux plinth: a raw image of random bytes
# (every CR, LF and ^Z a text-mode file would mangle) becomes a gzip'd DSK on
# Windows and comes back whole on Linux, and plinth.exe writes raw sectors to
# its standard output byte for byte; the definition files are found where
# the registry says. Each CHECK.EXE after them is a Windows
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

# No Windows program may hang the check.
wine_program=$(command -v wine)
wine() { timeout 120 "$wine_program" "$@"; }
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || true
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
# The definition files: the registry's HomeDir and ShareDir, and without
# ShareDir the folder share\ beside the program.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
mkdir -p home machine prog/share
printf '[winhome]\ndescription=From HomeDir\n' >home/.plinthrc
printf '[winshare]\ndescription=From ShareDir\n' >machine/plinthrc
printf '[winbeside]\ndescription=From share beside\n' >prog/share/plinthrc
cp "$exe" prog/plinth.exe
key='Software\Ferrule\Plinth'
wine reg add "HKCU\\$key" /v HomeDir /t REG_SZ /d "$(winpath "$work/home/")" /f >>reg.log 2>&1
wine prog/plinth.exe formats >formats.log 2>&1 || fail "plinth.exe formats"
grep -q "^  winhome " formats.log || fail "the HomeDir definitions are not read"
grep -q "^  winbeside " formats.log || fail "the definitions in share beside the program are not read"
wine reg add "HKLM\\$key" /v ShareDir /t REG_SZ /d "$(winpath "$work/machine/")" /f >>reg.log 2>&1
wine prog/plinth.exe formats >formats.log 2>&1 || fail "plinth.exe formats"
grep -q "^  winshare " formats.log || fail "the ShareDir definitions are not read"
grep -q "^  winbeside " formats.log && fail "ShareDir does not replace the folder beside the program"
echo "plinth.exe found its definition files through the registry and beside itself"
for c in "${checks[@]}"; do
  wine "$c" "$(winpath "$work/check.img")" >check.log 2>&1 || fail "$(basename "$c") failed"
  echo "$(basename "$c"): $(tr -d '\r' <check.log)"
done
