#!/bin/sh
# build_module.sh KERNEL-VERSION OUTDIR
# Builds the kernel's floppy module with the raw-command request switched on,
# from the Debian kernel source and headers of that version, and prints the
# module's path. Distribution kernels leave the request out.
set -eu
kver=$1 out=$2
headers=/usr/src/linux-headers-$kver
series=$(echo "$kver" | sed 's/^\([0-9]*\.[0-9]*\).*/\1/')
source=/usr/src/linux-source-$series.tar.xz
[ -d "$headers" ] || { echo "no $headers (Debian package linux-headers-$kver)" >&2; exit 2; }
[ -f "$source" ] || { echo "no $source (Debian package linux-source-$series)" >&2; exit 2; }
mkdir -p "$out"
if [ ! -f "$out/floppy.ko" ] || [ "$source" -nt "$out/floppy.ko" ]; then
  tar -xJf "$source" -O "linux-source-$series/drivers/block/floppy.c" > "$out/floppy.c"
  printf 'obj-m := floppy.o\nccflags-y := -DCONFIG_BLK_DEV_FD_RAWCMD=1\n' > "$out/Kbuild"
  make -s -C "$headers" M="$out" modules >&2
fi
echo "$out/floppy.ko"
