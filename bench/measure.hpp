#pragma once
// Measuring helpers of the benchmarks: each thread's heap allocations (every global operator new)
// and a clock of the calling thread's CPU time, so that a busy machine does not inflate a pass.

#include <chrono>
#include <cstdint>
#include <ctime>

namespace tavo_bench {

// The calling thread's allocations so far.
std::uint64_t allocation_count();

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID); the benchmarks run on one thread.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec at{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
        return time_point(duration(static_cast<rep>(at.tv_sec) * 1'000'000'000 + at.tv_nsec));
    }
};

}  // namespace tavo_bench
