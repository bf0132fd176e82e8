// Reading every sector of a 720K disc through dsk_lread, side by side with
// the floor reader of discs.h on the raw image of the same disc, in one run.
// The counters of BM_LreadOverFloor/<format> are the library's time over the
// floor's: how close a real driver comes to the least any reader handed one
// sector at a time can do. "cpu_ratio" (processor time) is the figure to
// quote; a shared machine moves "ratio" (wall clock) far more.
#include <benchmark/benchmark.h>

#include <vector>

#include "cputime.h"
#include "discs.h"

namespace {

void lread_over_floor(benchmark::State &state, const char *format) {
    const bench::Disc &raw = bench::disc("raw"), &d = bench::disc(format);
    std::vector<unsigned char> out(bench::kBytes);
    bench::Alternation timing;
    for (auto _ : state) {
        timing.first([&] { bench::read_all_lread(d, out); });
        timing.second([&] { bench::read_all_bare(raw.path, raw.g.dg_secsize, out); });
        benchmark::ClobberMemory();
    }
    timing.report(state);
}

BENCHMARK_CAPTURE(lread_over_floor, raw, "raw")->Name("BM_LreadOverFloor/raw");
BENCHMARK_CAPTURE(lread_over_floor, dsk, "dsk")->Name("BM_LreadOverFloor/dsk");
BENCHMARK_CAPTURE(lread_over_floor, edsk, "edsk")->Name("BM_LreadOverFloor/edsk");

}  // namespace

BENCHMARK_MAIN();
