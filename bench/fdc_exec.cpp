// The controller's execution phase, byte by byte through the data register,
// and its timer tick, against a plain memcpy of the same 512 bytes in the
// same run. The counters of BM_Ratios are the costs per byte (exec_ratio) and
// per tick (tick_ratio) over the cost of one memcpy'd byte.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "765.h"
#include "memdrive.h"

namespace {

constexpr int kSector = 512;
constexpr int kRounds = 64;  // repeats inside one timing, above the clock's grain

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

  // READ DATA of one sector as a driver does it: command, 512 data reads,
  // seven result reads.
  void read_sector() {
    static const uint8_t cmd[9] = {0x46, 0, 0, 0, 1, 2, 1, 0x2A, 0xFF};
    for (uint8_t b : cmd) fdc_write_data(fdc, b);
    for (int i = 0; i < kSector; ++i) dst[static_cast<size_t>(i)] = fdc_read_data(fdc);
    for (int i = 0; i < 7; ++i) fdc_read_data(fdc);
  }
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

void BM_Memcpy512(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.copy();
  state.SetBytesProcessed(int64_t(state.iterations()) * kSector);
}

void BM_ReadSectorThroughDataRegister(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.read_sector();
    benchmark::DoNotOptimize(b.dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSector);
}

void BM_Tick(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.ticks(1000);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void BM_Ratios(benchmark::State& state) {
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
BENCHMARK(BM_Tick);
BENCHMARK(BM_Ratios);

}  // namespace

BENCHMARK_MAIN();
