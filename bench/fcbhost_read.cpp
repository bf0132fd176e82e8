// Reading a 1 MB host file record by record through the sequential read
// call, against fread of the same file in 128-byte pieces, in the same run.
// The "ratio" counter of BM_FcbReadOverFread is the redirector's cost per
// record; it keeps the host file open between calls, so the ratio stays
// small.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fcbhost.h"

namespace {

// A whole multiple of the 128-byte record, 8192 of them, so both readers can count exactly this
// many bytes and a complete pass can be tested by equality.
constexpr size_t kSize = 1 << 20;

// Members are initialised in declaration order, so dir must stay ahead of path, which is built
// from it.
struct HostFile {
    std::string dir = "/tmp/bench_fcbhost." + std::to_string(::getpid());
    std::string path = dir + "/data.bin";
    HostFile() {
        ::mkdir(dir.c_str(), 0700);
        std::vector<unsigned char> bytes(kSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        fcb_init();
        xlt_map(0, (dir + "/").c_str());
        fcb_reset();
    }
    ~HostFile() {
        fcb_deinit();
        // The file goes before the directory, since rmdir removes only an empty one.
        std::remove(path.c_str());
        ::rmdir(dir.c_str());
    }
};

// Built on the first call and kept until the program exits. Each benchmark calls it ahead of its
// loop, which keeps the set-up out of the timing.
const HostFile &host() {
    static HostFile h;
    return h;
}

// Relies on the caller having run host(), as it uses the mapping but never calls it. Returns 0 if
// the open fails, otherwise 128 for each record read before the first nonzero result.
size_t read_fcb() {
    // Drive byte 0, then the name padded with spaces to eight characters and the three-letter
    // type. The remaining bytes are zero, so extent and record counts start at the beginning of
    // the file.
    cpm_byte fcb[36] = {0, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 'B', 'I', 'N'};
    cpm_byte dma[128];
    size_t n = 0;
    if (fcb_open(fcb, dma) != 0) return 0;
    while (fcb_read(fcb, dma) == 0) {
        benchmark::DoNotOptimize(dma);
        n += 128;
    }
    fcb_close(fcb);
    return n;
}

size_t read_plain() {
    unsigned char buf[128];
    size_t n = 0;
    FILE *f = std::fopen(host().path.c_str(), "rb");
    // A short piece ends the loop uncounted, so the total is always a multiple of 128.
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
        benchmark::DoNotOptimize(buf);
        n += 128;
    }
    std::fclose(f);
    return n;
}

void BM_Fread128(benchmark::State &state) {
    host();
    for (auto _ : state) benchmark::DoNotOptimize(read_plain());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_FcbRead(benchmark::State &state) {
    host();
    for (auto _ : state) benchmark::DoNotOptimize(read_fcb());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_FcbReadOverFread(benchmark::State &state) {
    host();
    using clock = std::chrono::steady_clock;
    clock::duration fcb{}, plain{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        // The error marks the run as failed, but the rest of this pass still executes.
        if (read_fcb() != kSize) state.SkipWithError("short read through the FCB");
        const auto t1 = clock::now();
        if (read_plain() != kSize) state.SkipWithError("short plain read");
        const auto t2 = clock::now();
        fcb += t1 - t0;
        plain += t2 - t1;
    }
    // Divides the summed times rather than averaging the ratio of each pass; the 1 guards against
    // a zero divisor.
    state.counters["ratio"] = double(fcb.count()) / double(plain.count() ? plain.count() : 1);
}

BENCHMARK(BM_Fread128);
BENCHMARK(BM_FcbRead);
BENCHMARK(BM_FcbReadOverFread);

}  // namespace

BENCHMARK_MAIN();
