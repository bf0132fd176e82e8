#!/usr/bin/env bash
# comhost.exe under Wine serves a raw 180K image on COM5, a Wine serial port
# that is one end of a socat pseudo-terminal pair; the Linux remote driver
# (remote_image) reads the image through the other end, byte for byte, and
# writes its last sector back through comhost into the file.
#   wine_comhost.sh COMHOST.EXE REMOTE_IMAGE
set -euo pipefail
comhost=$(realpath "$1")
client=$(realpath "$2")
work=$(mktemp -d)
socat_pid= comhost_pid=

cleanup() {
  [ -n "$comhost_pid" ] && kill "$comhost_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $(basename "$f")"; tail -n 20 "$f"; done >&2
  exit 1
}

# A fresh prefix; no Mono or Gecko download prompts.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || true
[ -d "$WINEPREFIX/dosdevices" ] || fail "wineboot made no prefix"

socat pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/near" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 50); do [ -e "$work/com" ] && [ -e "$work/near" ] && break; sleep 0.1; done
[ -e "$work/com" ] && [ -e "$work/near" ] || fail "socat made no pseudo-terminal pair"
# Wine takes COMn from a link of that name in the prefix's dosdevices.
ln -sfn "$(readlink -f "$work/com")" "$WINEPREFIX/dosdevices/com5"

head -c 184320 /dev/urandom >"$work/disc.img"
cp "$work/disc.img" "$work/original.img"
image="Z:$(printf '%s' "$work/disc.img" | tr / '\\')"

# comhost serves only the folder it is given: the one holding the image.
wine "$comhost" --root "Z:$(printf '%s' "$work" | tr / '\\')" COM5,115200 >"$work/comhost.log" 2>&1 &
comhost_pid=$!
for _ in $(seq 600); do grep -q "comhost launched" "$work/comhost.log" && break; sleep 0.1; done
grep -q "comhost launched" "$work/comhost.log" || fail "comhost.exe did not open COM5"

timeout 300 "$client" "serial:$work/near,115200,$image,raw" "$work/read.img" >"$work/client.log" 2>&1 ||
  fail "the remote driver could not read the image"
for _ in $(seq 100); do kill -0 "$comhost_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$comhost_pid" 2>/dev/null && fail "comhost.exe still runs after the last close"
wait "$comhost_pid" || fail "comhost.exe ended with status $?"
comhost_pid=
tr '\r' '\n' <"$work/comhost.log" | grep -qx "comhost terminating" || fail "comhost.exe did not say it was done"

cmp "$work/original.img" "$work/read.img" || fail "the image read through comhost.exe differs"
# The write: every byte but the last sector as before, then 0..255 twice.
head -c 183808 "$work/disc.img" | cmp - <(head -c 183808 "$work/original.img") || fail "the write changed other sectors"
tail -c 512 "$work/disc.img" | cmp - <(for _ in 1 2; do printf "$(printf '\\%03o' $(seq 0 255))"; done) ||
  fail "the last sector does not hold what was written"
echo "comhost.exe under Wine served 184320 bytes over COM5 and took one sector back"
