#!/usr/bin/env bash
# Every installed program answers as tools do: --help on standard output with
# status 0, --version, a wrong option on standard error with a nonzero status
# (each program's own, which its manual page gives), and a manual page that
# man renders without a warning.
#   programs_test.sh SOURCE_DIR NAME=PATH...
set -uo pipefail
src=$1; shift
declare -A exe
for a in "$@"; do exe[${a%%=*}]=${a#*=}; done

# program | a wrong option | its status | its manual page
table='
plinth    | --bogus-option | 2 | tools/plinth/man/plinth.1
discmint  | --bogus-option | 1 | tools/discmint/man/discmint.1
reeler    | -bogus-option  | 1 | man/reeler.1
cpmrun    | --bogus-option | 1 | man/cpmrun.1
thawreel  | --x-bogus      | 1 | man/thawreel.1
headstrip | --bogus        | 1 | man/headstrip.1
reelcat   | --bogus        | 1 | man/reelcat.1
reeladd   | -x             | 1 | man/reeladd.1
reelsplit | --bogus        | 1 | man/reelsplit.1
reelpick  | --bogus        | 1 | man/reelpick.1
comhost   | --bogus-option | 2 | tools/comhost/man/comhost.1 man/comhost.1
'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # name what condition...
  local name=$1 what=$2; shift 2
  if ! "$@"; then
    echo "FAIL: $name: $what"; echo "  stdout: $(head -c 300 "$work/out")"; echo "  stderr: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  fi
}
run() { timeout 20 "$@" >"$work/out" 2>"$work/err" </dev/null; echo $? >"$work/status"; }
status_is() { [ "$(cat "$work/status")" = "$1" ]; }
empty() { [ ! -s "$work/$1" ]; }
holds() { grep -q -- "$2" "$work/$1"; }

while IFS='|' read -r name bogus misuse pages; do
  name=$(echo $name); bogus=$(echo $bogus); misuse=$(echo $misuse)
  [ -n "$name" ] || continue
  prog=${exe[$name]:-}
  [ -n "$prog" ] || { echo "FAIL: $name: not built"; failures=$((failures + 1)); continue; }

  run "$prog" --help
  check "$name" "--help exits 0" status_is 0
  check "$name" "--help writes the usage to standard output" holds out '[Ss]yntax\|[Uu]sage'
  check "$name" "--help writes nothing to standard error" empty err

  run "$prog" --version
  check "$name" "--version exits 0" status_is 0
  check "$name" "--version prints one line with the version" \
    bash -c '[ "$(wc -l <"$0")" = 1 ] && grep -q "[0-9]\.[0-9]*\.[0-9]" "$0"' "$work/out"
  check "$name" "--version writes nothing to standard error" empty err

  run "$prog" "$bogus"
  check "$name" "$bogus exits $misuse" status_is "$misuse"
  check "$name" "$bogus writes nothing to standard output" empty out
  check "$name" "$bogus says why on standard error" bash -c '[ -s "$0" ]' "$work/err"

  page=
  for p in $pages; do [ -f "$src/$p" ] && page=$src/$p && break; done
  check "$name" "has a manual page ($pages)" test -n "$page"
  if [ -n "$page" ]; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    check "$name" "man --warnings -l is clean: $warnings" test -z "$warnings"
  fi
done <<<"$table"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo ok
