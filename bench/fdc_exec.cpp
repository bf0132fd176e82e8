// The controller's execution phase, byte by byte through the data register,
// and its timer tick, against a plain memcpy of the same 512 bytes in the
// same run. The counters of BM_Ratios are the costs per byte (exec_ratio) and
// per tick (tick_ratio) over the cost of one memcpy'd byte. The three
// BM_ReadSector rows give the time per data byte (s_per_byte) of a whole
// READ DATA, command and result bytes included, on each kind of drive: the
// in-memory one, the library drive on an Extended DSK file, and the DSK-file
// drive on the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "765.h"
#include "memdrive.h"

namespace {

constexpr int kSector = 512;
constexpr int kRounds = 64;  // repeats inside one timing, above the clock's grain

// READ DATA of sector r of cylinder 0 as a driver without a terminal count
// does it: command, data reads, then the result bytes while it offers them.
void read_sector(FDC_PTR fdc, uint8_t *dst, uint8_t r) {
    const uint8_t cmd[9] = {0x46, 0, 0, 0, r, 2, r, 0x2A, 0xFF};
    for (uint8_t b : cmd) fdc_write_data(fdc, b);
    for (int i = 0; i < kSector; ++i) dst[i] = fdc_read_data(fdc);
    while (fdc_read_ctrl(fdc) == 0xD0) fdc_read_data(fdc);
}

struct Bench {
    fdctest::MemDisc disc{40, 1};
    FDC_PTR fdc = fdc_new();
    FDRV_PTR drive = fdctest::memdrive_new(&disc);
    std::vector<uint8_t> src, dst;

    Bench() : src(kSector), dst(kSector) {
        disc.format(0, 0, 9, 1, 2, 0xE5);
        for (int i = 0; i < kSector; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
        disc.find(0, 0, 1)->data = src;
        fdc_setdrive(fdc, 0, drive);
        fdc_set_motor(fdc, 1);
    }
    ~Bench() {
        fdc_destroy(&fdc);
        fd_destroy(&drive);
    }

    void read_sector() { ::read_sector(fdc, dst.data(), 1); }
    void copy() {
        std::memcpy(dst.data(), src.data(), kSector);
        benchmark::ClobberMemory();
    }
    // A tick with the countdown running (the motor delay is long enough).
    void ticks(int n) {
        if (fdc->fdc_isr_countdown < n + 1) {
            fdc_set_motor(fdc, 0);
            fdc_set_motor(fdc, 1);
        }
        for (int i = 0; i < n; ++i) fdc_tick(fdc);
    }
};

// An Extended DSK file of one side, two tracks of nine 512-byte sectors,
// in the temporary directory; removed with the object.
struct EdskFile {
    std::string path;
    EdskFile() {
        const char *dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fdcbenchXXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back(0);
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        path = name.data();
        constexpr int kTracks = 2, kTrackSize = 256 + 9 * kSector;
        std::vector<uint8_t> img(256 + kTracks * kTrackSize, 0);
        std::memcpy(img.data(), "EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34);
        img[0x30] = kTracks;
        img[0x31] = 1;
        for (int t = 0; t < kTracks; ++t) {
            img[0x34 + t] = kTrackSize / 256;
            uint8_t *ti = &img[256 + size_t(t) * kTrackSize];
            std::memcpy(ti, "Track-Info\r\n", 12);
            ti[0x10] = uint8_t(t);
            ti[0x14] = 2;
            ti[0x15] = 9;
            ti[0x16] = 0x52;
            ti[0x17] = 0xE5;
            for (int s = 0; s < 9; ++s) {
                uint8_t *e = ti + 0x18 + 8 * s;
                e[0] = uint8_t(t);
                e[2] = uint8_t(s + 1);
                e[3] = 2;
                e[7] = kSector >> 8;
                for (int i = 0; i < kSector; ++i) ti[256 + s * kSector + i] = uint8_t(t + s * 3 + i);
            }
        }
        if (write(fd, img.data(), img.size()) != ssize_t(img.size())) std::abort();
        close(fd);
    }
    ~EdskFile() { std::remove(path.c_str()); }
};

// Seconds per data byte, printed with an SI prefix ("2.5n" is 2.5 ns).
void per_byte(benchmark::State &state) {
    state.counters["s_per_byte"] = benchmark::Counter(double(kSector), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

// Reads the nine sectors of cylinder 0 in turn through `drive`.
void read_through(benchmark::State &state, FDRV_PTR drive) {
    FDC_PTR fdc = fdc_new();
    fdc_setdrive(fdc, 0, drive);
    fdc_set_motor(fdc, 1);
    std::vector<uint8_t> dst(kSector);
    uint8_t r = 1;
    for (auto _ : state) {
        read_sector(fdc, dst.data(), r);
        r = uint8_t(r % 9 + 1);
        benchmark::DoNotOptimize(dst.data());
    }
    if (fdc_readst1(fdc) != 0x80) state.SkipWithError("the reads did not find their sectors");
    state.SetBytesProcessed(int64_t(state.iterations()) * kSector);
    per_byte(state);
    fdc_destroy(&fdc);
}

void BM_Memcpy512(benchmark::State &state) {
    Bench b;
    for (auto _ : state) b.copy();
    state.SetBytesProcessed(int64_t(state.iterations()) * kSector);
}

void BM_ReadSectorThroughDataRegister(benchmark::State &state) {
    Bench b;
    for (auto _ : state) {
        b.read_sector();
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSector);
    per_byte(state);
}

void BM_ReadSectorLibraryDriveEdsk(benchmark::State &state) {
    EdskFile file;
    FDRV_PTR drive = fd_newldsk();
    fdl_setfilename(drive, file.path.c_str());
    fd_setheads(drive, 1);
    fd_setcyls(drive, 40);
    read_through(state, drive);
    fd_destroy(&drive);
}

void BM_ReadSectorDskFileDrive(benchmark::State &state) {
    EdskFile file;
    FDRV_PTR drive = fd_newdsk();
    fdd_setfilename(drive, file.path.c_str());
    fd_setheads(drive, 1);
    fd_setcyls(drive, 40);
    read_through(state, drive);
    fd_destroy(&drive);
}

void BM_Tick(benchmark::State &state) {
    Bench b;
    for (auto _ : state) b.ticks(1000);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void BM_Ratios(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    Bench b;
    clock::duration copy{}, exec{}, tick{};
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kRounds; ++i) b.copy();
        auto t1 = clock::now();
        for (int i = 0; i < kRounds; ++i) b.read_sector();
        auto t2 = clock::now();
        b.ticks(kRounds * kSector);
        auto t3 = clock::now();
        copy += t1 - t0;
        exec += t2 - t1;
        tick += t3 - t2;
    }
    // All three moved or counted the same number of bytes or ticks.
    const double base = double(copy.count() ? copy.count() : 1);
    state.counters["exec_ratio"] = double(exec.count()) / base;
    state.counters["tick_ratio"] = double(tick.count()) / base;
}

BENCHMARK(BM_Memcpy512);
BENCHMARK(BM_ReadSectorThroughDataRegister);
BENCHMARK(BM_ReadSectorLibraryDriveEdsk);
BENCHMARK(BM_ReadSectorDskFileDrive);
BENCHMARK(BM_Tick);
BENCHMARK(BM_Ratios);

}  // namespace

BENCHMARK_MAIN();
