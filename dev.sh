#!/usr/bin/env bash
# Set-up, build and test in one place.
#   ./dev.sh demo    install what is missing, build, run the bundled example:
#                    a snapshot made into a +3 disc that boots on the emulated +3
#   ./dev.sh test    install what is missing, build, run every test
#   ./dev.sh fuzz [SECONDS]   build the libFuzzer targets and run each one
#   ./dev.sh release   build the optimised (-O3) libraries, tools and benchmarks
#   ./dev.sh format [--check]   lay out every C/C++ source by .clang-format,
#                      or only list the files that differ (exit 1 if any)
#   ./dev.sh windows   cross-build plinth.dll, plinth.exe, comhost.exe and the
#                      desktop programs PRESSMAP.exe and lavalamp.scr with
#                      mingw-w64 into build-windows/, then check them under
#                      Wine: comhost.exe serves an image on a Wine serial port
#                      to the Linux remote driver, the desktop programs run on
#                      Xvfb (screenshots in build-windows/desktop/screenshots/)
set -euo pipefail
cd "$(dirname "$0")"
JOBS=${JOBS:-$(nproc)}

# Debian packages beyond the stock toolchain: the Z80 emulator and assembler
# of the test rig, peers that check what we write, and clang for libFuzzer.
PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          clang libclang-rt-14-dev libz80ex-dev pasmo fuse-emulator-utils
          socat mtools dosfstools gzip xxd nlohmann-json3-dev libpng-dev man-db groff-base
          clang-format-14)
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
  format)
    PACKAGES=(clang-format-14); deps
    if [ "${2:-}" = --check ]; then
      bad=$(git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run 2>&1 |
            sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
      if [ -n "$bad" ]; then
        sed 's/^/not laid out: /' <<<"$bad"
        echo "dev.sh format: run ./dev.sh format to lay these out" >&2; exit 1
      fi
    else
      git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format-14 -i
    fi ;;
  fuzz)
    deps; build fuzz
    secs=${2:-30}
    shopt -s nullglob
    for t in build-fuzz/fuzz/fuzz_*; do
      [ -x "$t" ] || continue
      name=$(basename "$t")
      corpus=(); [ -d "fuzz/corpus/$name" ] && corpus=("fuzz/corpus/$name")
      work=$(mktemp -d)
      # Image inputs up to 1 MB, so that run-length and claimed-size bombs
      # are within the fuzzer's reach.
      case $name in
        fuzz_dsk|fuzz_edsk|fuzz_sq|fuzz_gz|fuzz_apridisk|fuzz_qm|fuzz_cfi|fuzz_myz80|fuzz_nanowasp|fuzz_raw_probe|fuzz_fdcdsk|fuzz_reeler)
          len=(-max_len=1048576) ;;
        *) len=() ;;
      esac
      echo "== $name: seeds, then ${secs}s"
      "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "${len[@]}" \
           -artifact_prefix="build-fuzz/$name-" "$work" "${corpus[@]}" 2>&1 | tail -n 3
      rm -rf "$work"
    done ;;
  windows)
    # The cross compiler and Wine are only needed here, so they are
    # installed only here.
    linux_packages=("${PACKAGES[@]}")
    PACKAGES=(cmake make python3 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev)
    if ! deps; then
      echo "dev.sh windows: skipped: could not install the mingw-w64 cross compiler" >&2; exit 0
    fi
    if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
      echo "dev.sh windows: skipped: x86_64-w64-mingw32-g++ is not on PATH" >&2; exit 0
    fi
    # A tree of the days when only the desktop programs were cross-built.
    if grep -qs "^CMAKE_HOME_DIRECTORY:INTERNAL=.*/desktop$" build-windows/CMakeCache.txt; then rm -rf build-windows; fi
    cmake -S . -B build-windows --toolchain "$PWD/cmake/mingw-w64.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DFERRULE_TESTS=OFF -DFERRULE_BENCH=OFF >/dev/null
    cmake --build build-windows -j "$JOBS"
    ls -l build-windows/plinth/plinth.dll build-windows/tools/plinth/plinth.exe \
          build-windows/tools/comhost/comhost.exe \
          build-windows/desktop/pressmap/PRESSMAP.exe build-windows/desktop/lavalamp/lavalamp.scr
    ctest --test-dir build-windows --output-on-failure -R plinth_dll_exports
    # Then run them under Wine (the desktop programs on a virtual X server),
    # if those can be had.
    PACKAGES=(wine wine64 xvfb xdotool x11-apps imagemagick socat)
    if ! deps; then
      echo "dev.sh windows: Wine checks skipped: could not install ${PACKAGES[*]}" >&2; exit 0
    fi
    cmake build-windows >/dev/null
    # GUI timing under Wine on a loaded machine can miss a message once; a
    # fault fails both runs.
    ctest --test-dir build-windows --output-on-failure --repeat until-pass:2 -E plinth_dll_exports
    echo "screenshots: build-windows/desktop/screenshots/"
    # plinth.exe and comhost.exe against the Linux tool and remote driver.
    PACKAGES=("${linux_packages[@]}"); deps
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$JOBS" --target plinth_tool remote_image
    bash tools/plinth/tests/wine_plinth.sh build-windows/tools/plinth/plinth.exe build/tools/plinth/plinth \
         build-windows/plinth/mailslot_wine.exe build-windows/plinth/c_api_wine.exe
    bash tools/comhost/tests/wine_comhost.sh build-windows/tools/comhost/comhost.exe \
         build/tools/comhost/tests/remote_image ;;
  *)
    echo "usage: ./dev.sh demo|test|sanitize|release|fuzz [SECONDS]|windows" >&2; exit 1 ;;
esac
