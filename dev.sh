#!/usr/bin/env bash
# Set-up, build and test in one place.
#   ./dev.sh demo    install what is missing, build, run the bundled example:
#                    a snapshot made into a +3 disc that boots on the emulated +3
#   ./dev.sh test    install what is missing, build, run every test
#   ./dev.sh fuzz [SECONDS]   build the libFuzzer targets and run each one
#   ./dev.sh release   build the optimised (-O3) libraries, tools and benchmarks
set -euo pipefail
cd "$(dirname "$0")"
JOBS=${JOBS:-$(nproc)}

# Debian packages beyond the stock toolchain: the Z80 emulator and assembler
# of the test rig, peers that check what we write, and clang for libFuzzer.
PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          clang libclang-rt-14-dev libz80ex-dev pasmo fuse-emulator-utils
          socat mtools dosfstools gzip xxd nlohmann-json3-dev libpng-dev man-db groff-base)
# The floppy driver's test boots a real kernel under QEMU; Debian's floppy
# module lacks the raw-command request, so the test rebuilds that module from
# the kernel source and headers.
PACKAGES+=(qemu-system-x86 linux-image-amd64 busybox-static linux-source linux-headers-amd64)

deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "dev.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get install -y -q "${missing[@]}" || { $sudo apt-get update -q && $sudo apt-get install -y -q "${missing[@]}"; }
  fi
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
}

case "${1:-}" in
  demo)
    deps
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$JOBS" --target discmint plinth_tool bootdemo
    bash examples/demo.sh build ;;
  test)
    deps; build default
    ctest --preset default -j "$JOBS" ;;
  sanitize)
    deps; build sanitize
    ctest --preset sanitize -j "$JOBS" ;;
  release)
    deps; build release ;;
  fuzz)
    deps; build fuzz
    secs=${2:-30}
    shopt -s nullglob
    for t in build-fuzz/fuzz/fuzz_*; do
      [ -x "$t" ] || continue
      name=$(basename "$t")
      corpus=(); [ -d "fuzz/corpus/$name" ] && corpus=("fuzz/corpus/$name")
      work=$(mktemp -d)
      echo "== $name: seeds, then ${secs}s"
      "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
           -artifact_prefix="build-fuzz/$name-" "$work" "${corpus[@]}" 2>&1 | tail -n 3
      rm -rf "$work"
    done ;;
  *)
    echo "usage: ./dev.sh demo|test|sanitize|release|fuzz [SECONDS]" >&2; exit 1 ;;
esac
