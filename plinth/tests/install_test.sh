#!/bin/sh
# install_test.sh BUILD_DIR C_SOURCE WORK_DIR
# Installs the build into WORK_DIR/prefix and builds and runs the C program
# against the installed plinth, found through pkg-config, statically and shared.
set -eu
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name plinth.pc)
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir plinth)
cc -o "$work/shared" "$src" $(pkg-config --cflags --libs plinth)
LD_LIBRARY_PATH="$libdir" "$work/shared" "$work/shared.img"
cc -o "$work/static" "$src" $(pkg-config --cflags plinth) "$libdir/libplinth.a" \
   $(pkg-config --libs-only-l --static plinth | sed 's/-lplinth//') -lstdc++ -lm
"$work/static" "$work/static.img"
rm -rf "$work"
