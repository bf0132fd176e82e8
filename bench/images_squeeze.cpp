// Unpacking and packing a 720K squeezed image, against zlib's gzip reader
// and writer (level 6, as gzip -6) on the same bytes in the same run. The
// "ratio" counters compare squeeze time to gzip time.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cputime.h"
#include "compress/squeeze.h"

namespace {

constexpr size_t kSize = 720 * 1024;

// Disc-like bytes: formatted-but-empty tracks, text, and denser code.
std::vector<unsigned char> disc_bytes() {
    // The loop below overwrites only the first half, so the last 360K stays 0xE5.
    std::vector<unsigned char> b(kSize, 0xE5);
    uint32_t x = 1;
    const char text[] = "10 PRINT \"HELLO\": GOTO 10\r\n";
    // The first half goes in 4096-byte blocks, one of text and then two of pseudo-random bytes:
    // offsets 0 to 4095 are text, 4096 to 12287 are not, and 12288 starts text again. That makes
    // 30 text blocks out of 90.
    for (size_t i = 0; i < kSize / 2; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same bytes on every
        // run, so results stay comparable.
        x = x * 1103515245 + 12345;
        // The -1 leaves out the terminating NUL, repeating 27 characters. The random bytes come
        // from bit 16 upwards because the low bits of such a generator repeat after short periods.
        b[i] = (i / 4096) % 3 == 0 ? static_cast<unsigned char>(text[i % (sizeof text - 1)])
                                   : static_cast<unsigned char>(x >> 16);
    }
    return b;
}

// The inputs of all four jobs, made from one set of bytes, plus a single output path that they
// share. base must be declared first, because the other paths are built from it.
struct Files {
    std::string base = "/tmp/bench_images_sq." + std::to_string(::getpid());
    std::string plain = base + ".img", sq = base + ".sq", gz = base + ".gz", out = base + ".out";
    Files() {
        const auto bytes = disc_bytes();
        FILE *f = std::fopen(plain.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the image to the file before it is reopened as input for packing.
        std::fclose(f);
        FILE *in = std::fopen(plain.c_str(), "rb"), *o = std::fopen(sq.c_str(), "wb");
        plinth::squeeze::pack(in, o, "BENCH.DSK");
        std::fclose(in);
        std::fclose(o);
        gzFile g = gzopen(gz.c_str(), "wb6");
        gzwrite(g, bytes.data(), unsigned(bytes.size()));
        gzclose(g);
    }
    ~Files() {
        for (const auto &n : {plain, sq, gz, out}) std::remove(n.c_str());
    }
};

const Files &files() {
    static Files f;
    return f;
}

void sq_unpack() {
    FILE *in = std::fopen(files().sq.c_str(), "rb"), *out = std::fopen(files().out.c_str(), "wb");
    benchmark::DoNotOptimize(plinth::squeeze::unpack(in, out, nullptr));
    std::fclose(in);
    std::fclose(out);
}

void sq_pack() {
    FILE *in = std::fopen(files().plain.c_str(), "rb"), *out = std::fopen(files().out.c_str(), "wb");
    benchmark::DoNotOptimize(plinth::squeeze::pack(in, out, "BENCH.DSK"));
    std::fclose(in);
    std::fclose(out);
}

void gz_unpack() {
    // The 720K image passes through this 64K buffer in twelve pieces, eleven full and a last one
    // of 16384 bytes.
    std::vector<unsigned char> buf(65536);
    gzFile g = gzopen(files().gz.c_str(), "rb");
    FILE *out = std::fopen(files().out.c_str(), "wb");
    // gzread gives 0 at the end and a negative value on error, and either stops the loop. n must
    // therefore stay signed.
    for (int n; (n = gzread(g, buf.data(), unsigned(buf.size()))) > 0;) std::fwrite(buf.data(), 1, size_t(n), out);
    gzclose(g);
    std::fclose(out);
}

void gz_pack() {
    std::vector<unsigned char> buf(65536);
    FILE *in = std::fopen(files().plain.c_str(), "rb");
    gzFile g = gzopen(files().out.c_str(), "wb6");
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) gzwrite(g, buf.data(), unsigned(n));
    // gzclose compresses what is still buffered and writes the trailer, so it belongs to the
    // measured work.
    gzclose(g);
    std::fclose(in);
}

// The byte rate uses the unpacked size in both directions, so packing and unpacking figures share
// one scale.
template <void (*Work)()> void BM_Run(benchmark::State &state) {
    for (auto _ : state) Work();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Work is the numerator and Baseline the denominator, so a ratio above 1 means Work took longer.
// Swapping the arguments inverts the counters.
template <void (*Work)(), void (*Baseline)()> void BM_Ratio(benchmark::State &state) {
    bench::Alternation timing;
    for (auto _ : state) {
        timing.first(Work);
        timing.second(Baseline);
    }
    timing.report(state);
}

BENCHMARK(BM_Run<sq_unpack>)->Name("BM_SqueezeUnpack");
BENCHMARK(BM_Run<gz_unpack>)->Name("BM_GzipUnpack");
BENCHMARK(BM_Ratio<sq_unpack, gz_unpack>)->Name("BM_SqueezeUnpackOverGzip");
BENCHMARK(BM_Run<sq_pack>)->Name("BM_SqueezePack");
BENCHMARK(BM_Run<gz_pack>)->Name("BM_GzipPack6");
BENCHMARK(BM_Ratio<sq_pack, gz_pack>)->Name("BM_SqueezePackOverGzip");

}  // namespace

BENCHMARK_MAIN();
