// The monotonic clock for diagnostics: nanoseconds that are the same in every process of the
// machine, so that the latency benchmark can line up the diagnostic lines of two programs, and
// the microseconds a step has taken.
#pragma once

#include <chrono>

namespace zelvipipe {

inline long long monoNanos(std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now())
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline long long microsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}

} // namespace zelvipipe
