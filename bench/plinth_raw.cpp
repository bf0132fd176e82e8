// Reading every sector of a 720K raw image through dsk_lread, against one
// plain read of the same file in the same run. The "ratio" counter of
// BM_LreadOverPlainRead is the cost of the library per byte.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cputime.h"
#include "plinth.h"

namespace {

struct Image {
    std::string path = "/tmp/bench_plinth_raw." + std::to_string(::getpid()) + ".img";
    DSK_GEOMETRY g{};
    Image() {
        dsk_std_format(&g, FMT_720K, nullptr, nullptr);
        std::vector<unsigned char> bytes(737280);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~Image() { std::remove(path.c_str()); }
};

const Image &image() {
    static Image img;
    return img;
}

void read_all_lread(DSK_PDRIVER dsk, const DSK_GEOMETRY &g, std::vector<unsigned char> &out) {
    for (dsk_lsect_t s = 0; s < 1440; ++s) dsk_lread(dsk, &g, out.data() + size_t(s) * 512, s);
}

void read_all_plain(const std::string &path, std::vector<unsigned char> &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
}

void BM_PlainRead(benchmark::State &state) {
    std::vector<unsigned char> out(737280);
    for (auto _ : state) {
        read_all_plain(image().path, out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 737280);
}

void BM_Lread(benchmark::State &state) {
    std::vector<unsigned char> out(737280);
    for (auto _ : state) {
        DSK_PDRIVER dsk = nullptr;
        dsk_open(&dsk, image().path.c_str(), "raw", nullptr);
        read_all_lread(dsk, image().g, out);
        dsk_close(&dsk);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 737280);
}

void BM_LreadOverPlainRead(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    std::vector<unsigned char> out(737280);
    clock::duration lib{}, plain{};
    std::chrono::nanoseconds lib_cpu{}, plain_cpu{};
    for (auto _ : state) {
        auto t0 = clock::now();
        const auto c0 = bench::thread_cpu();
        DSK_PDRIVER dsk = nullptr;
        dsk_open(&dsk, image().path.c_str(), "raw", nullptr);
        read_all_lread(dsk, image().g, out);
        dsk_close(&dsk);
        auto t1 = clock::now();
        const auto c1 = bench::thread_cpu();
        read_all_plain(image().path, out);
        auto t2 = clock::now();
        const auto c2 = bench::thread_cpu();
        lib += t1 - t0;
        plain += t2 - t1;
        lib_cpu += c1 - c0;
        plain_cpu += c2 - c1;
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = double(lib.count()) / double(plain.count() ? plain.count() : 1);
    state.counters["cpu_ratio"] = double(lib_cpu.count()) / double(plain_cpu.count() ? plain_cpu.count() : 1);
}

BENCHMARK(BM_PlainRead);
BENCHMARK(BM_Lread);
BENCHMARK(BM_LreadOverPlainRead);

}  // namespace

BENCHMARK_MAIN();
