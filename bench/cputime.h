// The processor time of the calling thread, kernel time included. On a
// machine shared with other work the wall-clock ratios move with every
// process that takes the processor away mid-run; the time the thread itself
// spent does not, so the benchmarks give both.
#pragma once
#include <time.h>

#include <chrono>

namespace bench {

inline std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace bench
