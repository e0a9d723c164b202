// The monotonic clock in nanoseconds for diagnostics: the same in every process of the machine,
// so that the latency benchmark can line up the diagnostic lines of two programs.
#pragma once

#include <chrono>

namespace zelvi {

inline long long monoNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace zelvi
