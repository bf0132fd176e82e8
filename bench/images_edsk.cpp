// Reading every sector of a 720K Extended DSK (and CPCEMU DSK) image through
// dsk_lread, against one plain read of the same file in the same run. The
// "ratio" counters of BM_EdskLreadOverPlainRead and BM_DskLreadOverPlainRead
// are what the library costs per byte.
#include <benchmark/benchmark.h>

#include <vector>

#include "cputime.h"
#include "discs.h"

namespace {

using bench::kBytes;

// Room for the whole file: the track blocks come on top of the sectors.
constexpr size_t kFileRoom = kBytes + 256 + 160 * 256;

void BM_EdskPlainRead(benchmark::State &state) {
    std::vector<unsigned char> out(kFileRoom);
    for (auto _ : state) {
        bench::read_all_plain(bench::disc("edsk").path, out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_EdskLread(benchmark::State &state) {
    std::vector<unsigned char> out(kBytes);
    for (auto _ : state) {
        bench::read_all_lread(bench::disc("edsk"), out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void lread_over_plain_read(benchmark::State &state, const bench::Disc &d) {
    std::vector<unsigned char> out(kFileRoom);
    bench::Alternation timing;
    for (auto _ : state) {
        timing.first([&] { bench::read_all_lread(d, out); });
        timing.second([&] { bench::read_all_plain(d.path, out); });
        benchmark::ClobberMemory();
    }
    timing.report(state);
}

void BM_EdskLreadOverPlainRead(benchmark::State &state) { lread_over_plain_read(state, bench::disc("edsk")); }
void BM_DskLreadOverPlainRead(benchmark::State &state) { lread_over_plain_read(state, bench::disc("dsk")); }

BENCHMARK(BM_EdskPlainRead);
BENCHMARK(BM_EdskLread);
BENCHMARK(BM_EdskLreadOverPlainRead);
BENCHMARK(BM_DskLreadOverPlainRead);

}  // namespace

BENCHMARK_MAIN();
