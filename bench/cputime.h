// The processor time of the calling thread, kernel time included. On a
// machine shared with other work the wall-clock ratios move with every
// process that takes the processor away mid-run; the time the thread itself
// spent does not, so the benchmarks give both.
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

namespace bench {

inline std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Two pieces of work timed in turn within one run, so that both meet the
// same machine: report() gives the first's time over the second's as the
// counters "ratio" (wall clock) and "cpu_ratio" (the thread's processor
// time).
class Alternation {
  public:
    template <class F> void first(F &&work) { time(work, first_, first_cpu_); }
    template <class F> void second(F &&work) { time(work, second_, second_cpu_); }
    void report(benchmark::State &state) const {
        state.counters["ratio"] = over(first_, second_);
        state.counters["cpu_ratio"] = over(first_cpu_, second_cpu_);
    }

  private:
    using clock = std::chrono::steady_clock;
    template <class F> static void time(F &work, std::chrono::nanoseconds &wall, std::chrono::nanoseconds &cpu) {
        const auto t0 = clock::now();
        const auto c0 = thread_cpu();
        work();
        cpu += thread_cpu() - c0;
        wall += std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0);
    }
    static double over(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
        return b.count() ? double(a.count()) / double(b.count()) : 0.0;
    }
    std::chrono::nanoseconds first_{}, first_cpu_{}, second_{}, second_cpu_{};
};

}  // namespace bench
