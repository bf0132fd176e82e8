#!/usr/bin/env bash
# The remote example of docs/remote.md, run as written: socat's pseudo-terminal
# pair for a cable, comhost at one end, plinth convert reading a disc through
# a serial: name at the other. Its fixed /tmp/near and /tmp/far are held under
# a lock, so that two runs on one machine take turns.
set -euo pipefail
doc=$1 build=$2
command -v socat >/dev/null || { echo "socat is not installed (Debian package socat)"; exit 77; }
work=$(mktemp -d)
group=
cleanup() {
  # Whatever the example left running (socat) is in its process group.
  [ -z "$group" ] || kill -- "-$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ln -s "$build" "$work/build"
cd "$work"
# The block after the sentence that introduces it.
awk '/socat pseudo-terminal pair stands in/ {f=1} f && /^```sh/ {b=1; next} b && /^```/ {exit} b' "$doc" >example.sh
[ -s example.sh ] || { echo "no example found in $doc"; exit 1; }
cat example.sh

build/tools/plinth/plinth create --format pcw180 disc.dsk
head -c 9000 "$doc" >payload
build/tools/plinth/plinth write disc.dsk 9 payload

exec 9>/tmp/near.lock
flock 9
setsid bash -e example.sh </dev/null &
group=$!
status=0
for _ in $(seq 1200); do kill -0 "$group" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$group" 2>/dev/null; then echo "the example still runs after two minutes"; exit 1; fi
wait "$group" || status=$?
[ "$status" = 0 ] || { echo "the example failed with status $status"; exit 1; }
cmp <(build/tools/plinth/plinth read disc.dsk 0 360) <(build/tools/plinth/plinth read copy.img 0 360 --format pcw180)
echo "copy.img holds every sector of disc.dsk"
