#!/usr/bin/env bash
# Set-up, build and test in one place.
#   ./dev.sh demo    install what the demo needs and is missing, build, run the
#                    bundled example: a snapshot made into a +3 disc that boots
#                    on the emulated +3
#   ./dev.sh test    install what every test needs and is missing (QEMU and a
#                    kernel included), build, run every test
#   ./dev.sh packages [COMMAND]   list the Debian packages COMMAND needs
#                    (demo, test, package, ...), one a line; installs nothing
#   ./dev.sh package   build the Debian packages into build-package/ and check
#                    them with lintian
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

# Debian packages, in groups by what needs them. Each group is one line:
# the packages, then why. Nothing is installed with its recommended packages.
#   demo:  build the libraries and tools, assemble the Z80 loaders, boot the
#          demo disc on the emulated +3 and save its screen as a PNG
#   test:  the demo's, then the suite's peers and tools, and QEMU with a
#          kernel for the floppy driver's test
GROUP_BUILD="cmake g++ make zlib1g-dev nlohmann-json3-dev libgtest-dev|to build the libraries and tools"
GROUP_Z80="pasmo libz80ex-dev libpng-dev|to assemble the Z80 loaders and run them on the emulated machines"
GROUP_TEST="pkg-config libgmock-dev libbenchmark-dev socat mtools dosfstools fuse-emulator-utils gzip xxd man-db groff-base|for the tests: peers that check what we write, serial lines, benchmarks, manual pages"
GROUP_FUZZ="clang libclang-rt-14-dev|for the libFuzzer targets"
GROUP_FORMAT="clang-format-14|to check the layout of the sources"
# Debian's floppy module lacks the raw-command request, so the floppy
# driver's test rebuilds it from the kernel source and headers and boots it
# under QEMU.
GROUP_KERNEL="qemu-system-x86 linux-image-amd64 busybox-static linux-source linux-headers-amd64|for the floppy driver's test: a kernel booted under QEMU"
GROUP_PACKAGE="dpkg-dev lintian|to build and check the Debian packages"

# The groups a command needs.
groups_for() {
  case "${1:-}" in
    demo) echo GROUP_BUILD GROUP_Z80 ;;
    package) echo GROUP_BUILD GROUP_Z80 GROUP_PACKAGE ;;
    fuzz) echo GROUP_BUILD GROUP_FUZZ ;;
    format) echo GROUP_FORMAT ;;
    *) echo GROUP_BUILD GROUP_Z80 GROUP_TEST GROUP_FUZZ GROUP_FORMAT GROUP_KERNEL ;;
  esac
}

# Every package a command needs, one a line.
packages() {
  local g
  for g in $(groups_for "${1:-}"); do tr ' ' '\n' <<<"${!g%%|*}"; done
}

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
  done
}

apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  local apt=($sudo apt-get install -y -q)
  [ -n "${WITH_RECOMMENDS:-}" ] || apt+=(--no-install-recommends)
  "${apt[@]}" "$@" || { $sudo apt-get update -q && "${apt[@]}" "$@"; }
}

# Installs what the command needs and is missing, one group at a time.
deps() {
  local g spec missing
  for g in $(groups_for "${1:-}"); do
    spec=${!g}
    # shellcheck disable=SC2086
    missing=$(missing_of ${spec%%|*})
    [ -n "$missing" ] || continue
    echo "dev.sh: installing $(echo $missing) (${spec#*|})"
    # shellcheck disable=SC2086
    apt_install $missing
  done
}

# A fixed list with its reason, for the steps that install their own tools.
deps_list() {
  local why=$1 missing; shift
  missing=$(missing_of "$@")
  [ -n "$missing" ] || return 0
  echo "dev.sh: installing $(echo $missing) ($why)"
  # shellcheck disable=SC2086
  apt_install $missing
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
}

case "${1:-}" in
  demo)
    deps demo
    # The benchmarks are not part of the demo; the default preset turns them
    # on again for ./dev.sh test.
    cmake --preset default -DFERRULE_BENCH=OFF >/dev/null
    cmake --build --preset default -j "$JOBS" --target discmint plinth_tool bootdemo
    bash examples/demo.sh build ;;
  test)
    deps; build default
    ctest --preset default -j "$JOBS" ;;
  packages)
    # What a command would install, one package a line (installs nothing).
    packages "${2:-test}" ;;
  package)
    deps package
    rm -f build-package/*.deb
    build package
    (cd build-package && cpack --config CPackConfig.cmake >/dev/null)
    ls build-package/*.deb
    # Lintian's errors fail the step; its warnings are shown, and those we
    # judged are overridden in packaging/lintian.
    lintian --fail-on error --profile debian --suppress-tags-from-file packaging/lintian build-package/*.deb ;;
  sanitize)
    deps; build sanitize
    ctest --preset sanitize -j "$JOBS" ;;
  release)
    deps; build release ;;
  format)
    deps format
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
    if ! deps_list "to cross-build for Windows" cmake make python3 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev; then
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
    wine_packages=(wine wine64 xvfb xdotool x11-apps imagemagick socat)
    # Wine needs its recommended 32-bit half and fonts.
    if ! WITH_RECOMMENDS=1 deps_list "to run the Windows programs under Wine" "${wine_packages[@]}"; then
      echo "dev.sh windows: Wine checks skipped: could not install ${wine_packages[*]}" >&2; exit 0
    fi
    cmake build-windows >/dev/null
    # GUI timing under Wine on a loaded machine can miss a message once; a
    # fault fails both runs.
    ctest --test-dir build-windows --output-on-failure --repeat until-pass:2 -E plinth_dll_exports
    echo "screenshots: build-windows/desktop/screenshots/"
    # plinth.exe and comhost.exe against the Linux tool and remote driver.
    deps
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$JOBS" --target plinth_tool remote_image
    bash tools/plinth/tests/wine_plinth.sh build-windows/tools/plinth/plinth.exe build/tools/plinth/plinth \
         build-windows/plinth/mailslot_wine.exe build-windows/plinth/c_api_wine.exe
    bash tools/comhost/tests/wine_comhost.sh build-windows/tools/comhost/comhost.exe \
         build/tools/comhost/tests/remote_image ;;
  *)
    echo "usage: ./dev.sh demo|test|packages [COMMAND]|package|sanitize|release|fuzz [SECONDS]|format [--check]|windows" >&2; exit 1 ;;
esac
