// reeler on full and partly empty 180K and 720K discs. Each run reports the
// tape it wrote as the time a +3 takes to load it at the ROM's speed
// ("tape_s", with the loader's own blocks and a second's pause after each
// block), its size and its command blocks; and the time reeler took against
// one plain read of the same image ("ratio").
//
// The sector rules show in tape_s: a sector of 0xE5 filler costs nothing on
// tape (formatting writes it), one of any other repeated byte four bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <plinth.h>

#include "playtime.h"
#include "reeler.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Fill { Full, HalfFiller, HalfZeros };

// A +3 disc whose boot sector holds its specification; the second half of
// its sectors is filler, zeros or data like the first.
struct Disc {
    std::string path, tape;
    size_t bytes = 0;
    Disc(dsk_format_t format, Fill fill) {
        const std::string stem = "/tmp/bench_reeler." + std::to_string(::getpid()) + "." + std::to_string(int(format)) +
                                 "." + std::to_string(int(fill));
        path = stem + ".dsk";
        tape = stem + ".tap";
        DSK_GEOMETRY g;
        dsk_std_format(&g, format, nullptr, nullptr);
        DSK_PDRIVER d = nullptr;
        dsk_creat(&d, path.c_str(), "dsk", nullptr);
        const unsigned tracks = g.dg_cylinders * g.dg_heads, sectors = tracks * g.dg_sectors;
        for (dsk_ltrack_t t = 0; t < tracks; ++t) dsk_ltrack_autoformat(d, &g, t, 0xE5);
        const Bytes spec = format == FMT_180K ? Bytes{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}
                                              : Bytes{3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52};
        Bytes b(g.dg_secsize);
        for (dsk_lsect_t ls = 0; ls < sectors; ++ls) {
            for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(ls * 7 + i * 13 + (i >> 8));
            if (ls == 0) std::copy(spec.begin(), spec.end(), b.begin());
            if (ls >= sectors / 2 && fill == Fill::HalfFiller) continue;
            if (ls >= sectors / 2 && fill == Fill::HalfZeros) std::fill(b.begin(), b.end(), 0);
            dsk_lwrite(d, &g, b.data(), ls);
        }
        dsk_close(&d);
        bytes = size_t(sectors) * g.dg_secsize;
    }
    ~Disc() {
        std::remove(path.c_str());
        std::remove(tape.c_str());
    }
};

void run_reeler(const Disc &disc) {
    std::string name = "reeler", in = disc.path, out = disc.tape;
    char *argv[] = {name.data(), in.data(), out.data(), nullptr};
    ferrule::File sink{std::fopen("/dev/null", "w")};
    if (reeler::reeler_main(3, argv, sink.get(), sink.get()) != 0) std::abort();
}

void plain_read(const Disc &disc) {
    Bytes bytes;
    ferrule::read_file(disc.path, bytes);
    benchmark::DoNotOptimize(bytes.data());
}

void BM_Reeler(benchmark::State &state) {
    const Disc disc(dsk_format_t(state.range(0)), Fill(state.range(1)));
    using clock = std::chrono::steady_clock;
    clock::duration work{}, baseline{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        run_reeler(disc);
        const auto t1 = clock::now();
        plain_read(disc);
        baseline += clock::now() - t1;
        work += t1 - t0;
    }
    Bytes tap;
    ferrule::read_file(disc.tape, tap);
    size_t blocks = 0;
    for (size_t pos = 0; pos + 2 < tap.size(); pos += 2 + ferrule::le16(&tap[pos])) ++blocks;
    state.counters["tape_s"] = reeler::tap_playing_seconds(tap);
    state.counters["tape_kB"] = double(tap.size()) / 1024;
    state.counters["disc_kB"] = double(disc.bytes) / 1024;
    state.counters["command_blocks"] = double(blocks - 4) / 2;
    state.counters["ratio"] = double(work.count()) / double(baseline.count() ? baseline.count() : 1);
    state.SetLabel(std::string(state.range(0) == FMT_180K ? "180K" : "720K") +
                   (state.range(1) == int(Fill::Full)         ? " full"
                    : state.range(1) == int(Fill::HalfFiller) ? " half empty (0xE5)"
                                                              : " half zeros"));
}

BENCHMARK(BM_Reeler)
    ->ArgsProduct({{FMT_180K, FMT_720K}, {int(Fill::Full), int(Fill::HalfFiller), int(Fill::HalfZeros)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
