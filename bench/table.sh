#!/usr/bin/env bash
# Where the speed work stands: every figure as a ratio against a baseline
# taken in the same run, min and median of REPS repetitions, with its target.
#   bench/table.sh [REPS]     (REPS defaults to 5; builds the release preset)
#
# Figures come from the Google Benchmark programs of the release build and,
# for `plinth convert`, from timing the tool against cp here: wall-clock
# ratios, and beside them the same ratios of processor time, which other
# work on a shared machine moves far less. A row whose
# benchmark is not built (yet) prints n/a. A lower figure is better, except
# for the squeeze row, which is a throughput. The controller rows take the
# real time of one 512-byte READ DATA over its 512 data bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
REPS=${1:-5}
BUILD=build-release
KB720=737280

cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" >/dev/null

# min and median of the numbers on standard input, with `scale` applied to
# each (an awk expression in v); "n/a" when there are none.
stats() {
  awk -v fmt="$1" "{ v = \$1; print $2 }" | sort -g |
    awk -v fmt="$1" '{ a[NR] = $1 }
      END { if (!NR) { print "n/a"; exit }
            m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
            printf(fmt " / " fmt "\n", a[1], m) }'
}

# One value per repetition of benchmark NAME in PROGRAM: the counter FIELD
# (ratio=...), or the real time in ns when FIELD is "time".
# Each benchmark runs once; its figures are read from what it printed.
bench_values() {
  local program=$BUILD/bench/$1 name=$2 field=$3 out=$work/${2//\//_}.out
  [ -x "$program" ] || return 0
  [ -f "$out" ] || "$program" --benchmark_filter="^$name\$" --benchmark_repetitions="$REPS" >"$out" 2>/dev/null
  awk -v name="$name" -v field="$field" '
      $1 != name { next }
      field == "time" {
        t = $2; u = $3
        if (u == "us") t *= 1e3; else if (u == "ms") t *= 1e6; else if (u == "s") t *= 1e9
        print t; next }
      { for (i = 4; i <= NF; ++i) if (index($i, field "=") == 1) print substr($i, length(field) + 2) }' "$out"
}

# Work, wall-clock figure, processor-time figure, target.
row() { printf '%-62s %-15s %-15s %s\n' "$1" "$2" "$3" "$4"; }

# Nanoseconds that COUNT runs of a command take.
runs_ns() {
  local count=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  for ((i = 0; i < count; ++i)); do "$@" >/dev/null; done
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

# Processor time (user and system, in seconds) that COUNT runs of a command
# take.
runs_cpu() {
  local count=$1; shift
  local TIMEFORMAT='%3U %3S'
  { time (for ((i = 0; i < count; ++i)); do "$@" >/dev/null; done); } 2>&1 | awk '{ print $1 + $2 }'
}

# `plinth convert` of SRC into TYPE against cp of SRC, REPS times; the ratio
# of wall-clock times, or with "cpu" of processor times.
convert_ratios() {
  local src=$1 type=$2 how=$3 out=$work/out
  local runs=runs_ns
  [ "$how" = cpu ] && runs=runs_cpu
  for ((r = 0; r < REPS; ++r)); do
    local conv cp
    conv=$($runs 10 "$BUILD/tools/plinth/plinth" convert "$src" "$out.$type" --type "$type" --format pcw720)
    cp=$($runs 10 cp "$src" "$out.copy")
    awk -v a="$conv" -v b="$cp" 'BEGIN { print a / b }'
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $KB720 /dev/urandom >"$work/src.img"
plinth=$BUILD/tools/plinth/plinth
"$plinth" convert "$work/src.img" "$work/src.dsk" --type dsk --format pcw720 >/dev/null
"$plinth" convert "$work/src.img" "$work/src.edsk" --type edsk --format pcw720 >/dev/null

row "Work (720 KB image; min / median of $REPS)" "Wall clock" "CPU time" "Target"
lread() { bench_values "$1" "$2" "$3" | stats '%.2f' v; }
row "dsk_lread of every sector vs open+read+close: raw" "$(lread bench_plinth_raw BM_LreadOverPlainRead ratio)" \
    "$(lread bench_plinth_raw BM_LreadOverPlainRead cpu_ratio)" "<= 2x"
row "  (floor: a bare loop, 128K reads copied out by sector)" "$(lread bench_plinth_raw BM_BareLoopOverPlainRead ratio)" \
    "$(lread bench_plinth_raw BM_BareLoopOverPlainRead cpu_ratio)" "-"
row "  DSK" "$(lread bench_images_edsk BM_DskLreadOverPlainRead ratio)" \
    "$(lread bench_images_edsk BM_DskLreadOverPlainRead cpu_ratio)" "<= 2x"
row "  EDSK" "$(lread bench_images_edsk BM_EdskLreadOverPlainRead ratio)" \
    "$(lread bench_images_edsk BM_EdskLreadOverPlainRead cpu_ratio)" "<= 2x"
for format in "raw raw" "dsk DSK" "edsk EDSK"; do
  read -r name shown <<<"$format"
  row "dsk_lread of every sector vs the floor on raw: $shown" \
      "$(lread bench_lread_floor "BM_LreadOverFloor/$name" ratio)" \
      "$(lread bench_lread_floor "BM_LreadOverFloor/$name" cpu_ratio)" "<= 1.15x"
done
for to in "edsk EDSK 2x" "raw raw 1.5x"; do
  read -r type shown target <<<"$to"
  for from in "img raw" "dsk DSK" "edsk EDSK"; do
    read -r ext source <<<"$from"
    row "plinth convert to $shown vs cp, $source source" \
        "$(convert_ratios "$work/src.$ext" "$type" wall | stats '%.2f' v)" \
        "$(convert_ratios "$work/src.$ext" "$type" cpu | stats '%.2f' v)" "<= $target"
  done
done
# Throughput: zlib's time over squeeze's, so the worst run comes first.
squeeze() { bench_values bench_images_squeeze BM_SqueezeUnpackOverGzip "$1" | stats '%.0f' '100 / v'; }
row "squeeze unpack throughput vs zlib inflate (%)" "$(squeeze ratio)" "$(squeeze cpu_ratio)" ">= 100 %"
row "FDC execution phase, ns per data byte: in-memory drive" \
    "$(bench_values bench_fdc BM_ReadSectorThroughDataRegister time | stats '%.1f' 'v / 512')" "" "<= 4 ns"
row "  Plinth drive on EDSK" \
    "$(bench_values bench_fdc BM_ReadSectorLibraryDriveEdsk time | stats '%.1f' 'v / 512')" "" "<= 8 ns"
row "  DSK-file drive" \
    "$(bench_values bench_fdc BM_ReadSectorDskFileDrive time | stats '%.1f' 'v / 512')" "" "<= 8 ns"
