// Reading every sector of a 720K raw image through dsk_lread, against one
// plain read of the same file in the same run. The "ratio" counter of
// BM_LreadOverPlainRead is the cost of the library per byte.
// BM_BareLoopOverPlainRead is the floor of any reader handed one sector at a
// time (see discs.h), on the same terms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "cputime.h"
#include "discs.h"

namespace {

using bench::kBytes;

const bench::Disc &raw() { return bench::disc("raw"); }

void BM_PlainRead(benchmark::State &state) {
    std::vector<unsigned char> out(kBytes);
    for (auto _ : state) {
        bench::read_all_plain(raw().path, out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void read_all_library(std::vector<unsigned char> &out) { bench::read_all_lread(raw(), out); }
void bare_loop(std::vector<unsigned char> &out) { bench::read_all_bare(raw().path, raw().g.dg_secsize, out); }

void BM_Lread(benchmark::State &state) {
    std::vector<unsigned char> out(kBytes);
    for (auto _ : state) {
        read_all_library(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The time of `work` over that of a plain read, alternating in one run.
template <void (*Work)(std::vector<unsigned char> &)> void BM_OverPlainRead(benchmark::State &state) {
    std::vector<unsigned char> out(kBytes);
    bench::Alternation timing;
    for (auto _ : state) {
        timing.first([&] { Work(out); });
        timing.second([&] { bench::read_all_plain(raw().path, out); });
        benchmark::ClobberMemory();
    }
    timing.report(state);
}

BENCHMARK(BM_PlainRead);
BENCHMARK(BM_Lread);
BENCHMARK(BM_OverPlainRead<read_all_library>)->Name("BM_LreadOverPlainRead");
BENCHMARK(BM_OverPlainRead<bare_loop>)->Name("BM_BareLoopOverPlainRead");

}  // namespace

BENCHMARK_MAIN();
