#!/usr/bin/env bash
# ./dev.sh demo on a machine that has none of its packages: what it installs,
# how, and what it says. apt-get, sudo and dpkg-query are stand-ins that
# record their calls; cmake stops the run before anything is built.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'X'
#!/bin/sh
exit 1
X
cat >"$work/bin/apt-get" <<'X'
#!/bin/sh
echo "$*" >>"$LOG"
X
cat >"$work/bin/sudo" <<'X'
#!/bin/sh
exec "$@"
X
cat >"$work/bin/cmake" <<'X'
#!/bin/sh
exit 3
X
chmod +x "$work/bin"/*
export LOG=$work/apt.log
fail() { echo "FAIL: $*"; echo "-- said:"; cat "$work/out"; echo "-- apt-get:"; cat "$LOG"; exit 1; }

PATH=$work/bin:$PATH bash "$src/dev.sh" demo >"$work/out" 2>&1 && fail "dev.sh demo went on without cmake"
[ -s "$LOG" ] || fail "nothing installed"
grep -v -- --no-install-recommends "$LOG" && fail "installed with recommended packages"
installed=$(sed 's/.*--no-install-recommends//' "$LOG" | tr ' ' '\n' | sed '/^$/d' | sort -u)
for p in qemu-system-x86 linux-image-amd64 linux-source linux-headers-amd64 busybox-static clang libbenchmark-dev; do
  grep -qx "$p" <<<"$installed" && fail "the demo installs $p"
done
for p in g++ cmake zlib1g-dev libpng-dev libz80ex-dev pasmo; do
  grep -qx "$p" <<<"$installed" || fail "the demo does not install $p"
done
# One line per step, naming the packages and why.
steps=$(grep -c '^dev.sh: installing .* (.*)$' "$work/out" || true)
[ "$steps" = "$(wc -l <"$LOG")" ] || fail "$steps lines said for $(wc -l <"$LOG") installs"

# The list the demo would install is the list it did install.
listed=$(bash "$src/dev.sh" packages demo | sort -u)
[ "$listed" = "$installed" ] || fail "dev.sh packages demo lists: $listed"
# And the tests need the kernel and QEMU.
bash "$src/dev.sh" packages test | grep -qx qemu-system-x86 || fail "dev.sh test would not install QEMU"
echo ok
