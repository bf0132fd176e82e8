#!/usr/bin/env bash
# The bundled example: a 48K snapshot assembled from examples/z80/demo.asm
# becomes a bootable +3 disc through discmint; `plinth info` shows the disc;
# the test rig's +3, with its real ROMs and the uPD765 emulation, boots it
# from the Loader; and the +3's screen, once the snapshot has resumed and
# drawn, is saved as a PNG.
set -euo pipefail
build=${1:-build}
out="$build/demo"
mkdir -p "$out"
"$build/tools/discmint/discmint" -label demo "$build/examples/demo.sna" "$out/demo.dsk"
echo
"$build/tools/plinth/plinth" info "$out/demo.dsk" | head -n 8
echo
"$build/examples/bootdemo" "$out/demo.dsk" "$out/demo.png" 8000
echo "The +3's screen: $(cd "$out" && pwd)/demo.png"
