// Reading every sector of a 720K raw image through dsk_lread, against one
// plain read of the same file in the same run. The "ratio" counter of
// BM_LreadOverPlainRead is the cost of the library per byte.
// BM_BareLoopOverPlainRead is the floor of any reader handed one sector at a
// time: the same windows read and copied out by a loop with no library.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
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

// What the raw driver does for a disc read in order, and nothing else: a
// window allocated, the file read into it 128K at a time, each sector
// copied out of it.
// The sector size comes from the geometry, as in the driver, so that the
// copy is the same library call (a constant 512 is copied inline, which
// alone moves the figure by a tenth either way).
void read_all_bare(const std::string &path, std::vector<unsigned char> &out) {
    constexpr size_t kWindow = 128u << 10;
    const size_t size = image().g.dg_secsize, per_window = kWindow / size;
    auto *const window = static_cast<unsigned char *>(::operator new (kWindow, std::align_val_t{64}));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t s = 0; s < 1440; ++s) {
        if (s % per_window == 0) benchmark::DoNotOptimize(::pread(fd, window, kWindow, off_t(s * size)));
        std::memcpy(out.data() + s * size, window + s % per_window * size, size);
    }
    ::close(fd);
    ::operator delete (window, std::align_val_t{64});
}

void BM_PlainRead(benchmark::State &state) {
    std::vector<unsigned char> out(737280);
    for (auto _ : state) {
        read_all_plain(image().path, out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 737280);
}

void read_all_library(std::vector<unsigned char> &out) {
    DSK_PDRIVER dsk = nullptr;
    dsk_open(&dsk, image().path.c_str(), "raw", nullptr);
    read_all_lread(dsk, image().g, out);
    dsk_close(&dsk);
}

void BM_Lread(benchmark::State &state) {
    std::vector<unsigned char> out(737280);
    for (auto _ : state) {
        read_all_library(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 737280);
}

// The time of `work` over that of a plain read, alternating in one run.
template <void (*Work)(std::vector<unsigned char> &)> void BM_OverPlainRead(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    std::vector<unsigned char> out(737280);
    clock::duration work{}, plain{};
    std::chrono::nanoseconds work_cpu{}, plain_cpu{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const auto c0 = bench::thread_cpu();
        Work(out);
        const auto t1 = clock::now();
        const auto c1 = bench::thread_cpu();
        read_all_plain(image().path, out);
        const auto t2 = clock::now();
        const auto c2 = bench::thread_cpu();
        work += t1 - t0;
        plain += t2 - t1;
        work_cpu += c1 - c0;
        plain_cpu += c2 - c1;
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = double(work.count()) / double(plain.count() ? plain.count() : 1);
    state.counters["cpu_ratio"] = double(work_cpu.count()) / double(plain_cpu.count() ? plain_cpu.count() : 1);
}

void bare_loop(std::vector<unsigned char> &out) { read_all_bare(image().path, out); }

BENCHMARK(BM_PlainRead);
BENCHMARK(BM_Lread);
BENCHMARK(BM_OverPlainRead<read_all_library>)->Name("BM_LreadOverPlainRead");
BENCHMARK(BM_OverPlainRead<bare_loop>)->Name("BM_BareLoopOverPlainRead");

}  // namespace

BENCHMARK_MAIN();
