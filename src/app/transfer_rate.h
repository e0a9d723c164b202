// The rate of a transfer as a person should read it: bytes per second over about the last
// second, so that it follows a change of speed within a second without jumping with every
// progress report. Times come from the caller (the shell's clock), so tests move them by hand.
#pragma once

#include "locales/catalog_scope.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace zelvi {

class TransferRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::milliseconds(1000);
    // A rate over less time than this says more about the reporting than about the link.
    static constexpr auto kMinSpan = std::chrono::milliseconds(250);

    void reset() { samples_.clear(); }
    // The running count of bytes moved, at time t (never going back).
    void add(Clock::time_point t, std::int64_t bytes);
    // Nothing until the samples span kMinSpan.
    std::optional<double> bytesPerSecond() const;

private:
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
};

// Whole seconds until `total` at `bytesPerSecond`, rounded up; nothing when either is unknown.
std::optional<std::int64_t> secondsLeft(std::int64_t done, std::int64_t total, std::optional<double> bytesPerSecond);

// "12.4 MB/s · 8 s left", "1.2 MB/s · 3 min left", "12.4 MB/s" when the time left is unknown,
// "" when the rate is.
std::string formatRateDetail(
    const CatalogScope& scope, std::optional<double> bytesPerSecond, std::optional<std::int64_t> secondsLeft);

} // namespace zelvi
