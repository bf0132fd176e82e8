#!/usr/bin/env bash
# The bundled example: a 180k +3 disc image made from the standard format, a
# +3 disc specification written to its boot sector, the result shown, then
# the same disc converted to a CPCEMU DSK image, whose sector headers show.
set -euo pipefail
build=${1:-build}
plinth="$build/tools/plinth/plinth"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$plinth" create "$out/plus3.img" --type raw --format pcw180
# +3 disc specification: type 0, single-sided, 40 tracks, 9 sectors of 512
# bytes, reserved track 1, block shift 3, 2 directory blocks, gaps 0x2A/0x52.
printf '\x00\x00\x28\x09\x02\x01\x03\x02\x2a\x52' > "$out/spec.bin"
"$plinth" write "$out/plus3.img" 0 "$out/spec.bin"
"$plinth" info "$out/plus3.img"
echo
"$plinth" convert "$out/plus3.img" "$out/plus3.dsk" --type dsk
"$plinth" info "$out/plus3.dsk" | head -n 12
