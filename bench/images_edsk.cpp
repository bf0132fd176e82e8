// Reading every sector of a 720K Extended DSK (and CPCEMU DSK) image through
// dsk_lread, against one plain read of the same file in the same run. The
// "ratio" counters of BM_EdskLreadOverPlainRead and BM_DskLreadOverPlainRead
// are what the library costs per byte.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cputime.h"
#include "plinth.h"

namespace {

constexpr size_t kSectors = 1440, kBytes = kSectors * 512;

struct Image {
    std::string type;
    std::string path;
    DSK_GEOMETRY g{};
    explicit Image(const char *kind)
        : type(kind), path("/tmp/bench_images_" + type + "." + std::to_string(::getpid())) {
        dsk_std_format(&g, FMT_720K, nullptr, nullptr);
        DSK_PDRIVER dsk = nullptr;
        dsk_creat(&dsk, path.c_str(), type.c_str(), nullptr);
        std::vector<unsigned char> sector(512);
        for (dsk_ltrack_t t = 0; t < 160; ++t) dsk_ltrack_autoformat(dsk, &g, t, 0xE5);
        for (dsk_lsect_t s = 0; s < kSectors; ++s) {
            for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<unsigned char>(s + i * 7);
            dsk_lwrite(dsk, &g, sector.data(), s);
        }
        dsk_close(&dsk);
    }
    ~Image() { std::remove(path.c_str()); }
};

const Image &edsk() {
    static Image img("edsk");
    return img;
}

const Image &dsk() {
    static Image img("dsk");
    return img;
}

void read_all_lread(const Image &img, std::vector<unsigned char> &out) {
    DSK_PDRIVER dsk = nullptr;
    dsk_open(&dsk, img.path.c_str(), img.type.c_str(), nullptr);
    for (dsk_lsect_t s = 0; s < kSectors; ++s) dsk_lread(dsk, &img.g, out.data() + size_t(s) * 512, s);
    dsk_close(&dsk);
}

void read_all_plain(const Image &img, std::vector<unsigned char> &out) {
    FILE *f = std::fopen(img.path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
}

void BM_EdskPlainRead(benchmark::State &state) {
    std::vector<unsigned char> out(kBytes + 256 + 160 * 256);
    for (auto _ : state) {
        read_all_plain(edsk(), out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_EdskLread(benchmark::State &state) {
    std::vector<unsigned char> out(kBytes);
    for (auto _ : state) {
        read_all_lread(edsk(), out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void lread_over_plain_read(benchmark::State &state, const Image &img) {
    using clock = std::chrono::steady_clock;
    std::vector<unsigned char> out(kBytes + 256 + 160 * 256);
    clock::duration lib{}, plain{};
    std::chrono::nanoseconds lib_cpu{}, plain_cpu{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const auto c0 = bench::thread_cpu();
        read_all_lread(img, out);
        const auto t1 = clock::now();
        const auto c1 = bench::thread_cpu();
        read_all_plain(img, out);
        const auto t2 = clock::now();
        const auto c2 = bench::thread_cpu();
        lib += t1 - t0;
        plain += t2 - t1;
        lib_cpu += c1 - c0;
        plain_cpu += c2 - c1;
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = plain.count() ? double(lib.count()) / double(plain.count()) : 0.0;
    state.counters["cpu_ratio"] = plain_cpu.count() ? double(lib_cpu.count()) / double(plain_cpu.count()) : 0.0;
}

void BM_EdskLreadOverPlainRead(benchmark::State &state) { lread_over_plain_read(state, edsk()); }
void BM_DskLreadOverPlainRead(benchmark::State &state) { lread_over_plain_read(state, dsk()); }

BENCHMARK(BM_EdskPlainRead);
BENCHMARK(BM_EdskLread);
BENCHMARK(BM_EdskLreadOverPlainRead);
BENCHMARK(BM_DskLreadOverPlainRead);

}  // namespace

BENCHMARK_MAIN();
