// The 720K discs the reading benchmarks share, made in code: every sector
// of the same bytes in each image format, so that a figure for DSK and one
// for raw differ only by the format.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plinth.h"

namespace bench {

constexpr size_t kSectors = 1440, kSectorSize = 512, kBytes = kSectors * kSectorSize;

struct Disc {
    std::string type;
    std::string path;
    DSK_GEOMETRY g{};
    explicit Disc(const char *kind) : type(kind), path("/tmp/bench_disc_" + type + "." + std::to_string(::getpid())) {
        dsk_std_format(&g, FMT_720K, nullptr, nullptr);
        const std::string made = path + ".made";
        DSK_PDRIVER dsk = nullptr;
        dsk_creat(&dsk, made.c_str(), type.c_str(), nullptr);
        std::vector<unsigned char> sector(kSectorSize);
        for (dsk_ltrack_t t = 0; t < 160; ++t) dsk_ltrack_autoformat(dsk, &g, t, 0xE5);
        for (dsk_lsect_t s = 0; s < kSectors; ++s) {
            for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<unsigned char>(s + i * 7);
            dsk_lwrite(dsk, &g, sector.data(), s);
        }
        dsk_close(&dsk);
        arrive(made, path);
    }
    ~Disc() { std::remove(path.c_str()); }
    Disc(const Disc &) = delete;
    Disc &operator=(const Disc &) = delete;

  private:
    // The image as a copied or downloaded file is: written in one go. A file
    // the library wrote a sector at a time sits in the host's cache in small
    // pieces, and reads back a third slower than the same bytes written
    // whole; that is the cache, not the reader.
    static void arrive(const std::string &from, const std::string &to) {
        std::vector<unsigned char> bytes(4u << 20);
        FILE *in = std::fopen(from.c_str(), "rb");
        bytes.resize(in ? std::fread(bytes.data(), 1, bytes.size(), in) : 0);
        if (in) std::fclose(in);
        std::remove(from.c_str());
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
};

// One disc of each kind, made on first use.
inline const Disc &disc(const char *kind) {
    static Disc raw("raw"), dsk("dsk"), edsk("edsk");
    return std::strcmp(kind, "raw") == 0 ? raw : std::strcmp(kind, "dsk") == 0 ? dsk : edsk;
}

// Every sector through dsk_lread, in order, open and close included.
inline void read_all_lread(const Disc &d, std::vector<unsigned char> &out) {
    DSK_PDRIVER dsk = nullptr;
    dsk_open(&dsk, d.path.c_str(), d.type.c_str(), nullptr);
    for (dsk_lsect_t s = 0; s < kSectors; ++s) dsk_lread(dsk, &d.g, out.data() + size_t(s) * kSectorSize, s);
    dsk_close(&dsk);
}

// The file in one read: the baseline of the per-byte figures.
inline void read_all_plain(const std::string &path, std::vector<unsigned char> &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
}

// The floor of any reader handed one sector at a time, on a raw image:
// what the raw driver does for a disc read in order and nothing else, a
// window allocated, the file read into it 128K at a time, each sector
// copied out of it. The sector size is a variable, as in the driver, so
// that the copy is the same library call (a constant 512 is copied inline,
// which alone moves the figure by a tenth either way).
inline void read_all_bare(const std::string &path, size_t size, std::vector<unsigned char> &out) {
    constexpr size_t kWindow = 128u << 10;
    const size_t per_window = kWindow / size;
    auto *const window = static_cast<unsigned char *>(::operator new (kWindow, std::align_val_t{64}));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t s = 0; s < kSectors; ++s) {
        if (s % per_window == 0) benchmark::DoNotOptimize(::pread(fd, window, kWindow, off_t(s * size)));
        std::memcpy(out.data() + s * size, window + s % per_window * size, size);
    }
    ::close(fd);
    ::operator delete (window, std::align_val_t{64});
}

}  // namespace bench
