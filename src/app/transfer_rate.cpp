/*
 * Works out a transfer's speed from timed byte counts, then the time left and the text for both.
 * Sender::show calls the three steps in that order, and an unknown figure travels on as an empty
 * optional.
 */
#include "app/transfer_rate.h"

#include "app/formatting.h"
#include "locales/messages.h"

#include <cmath>

namespace zelvi {

void TransferRate::add(Clock::time_point t, std::int64_t bytes)
{
    if (!samples_.empty() && (t < samples_.back().first || bytes < samples_.back().second))
        samples_.clear(); // another transfer's count: start again
    // After samples at 0, 400 and 900 ms, one at 1500 ms drops only the first: 1500 - 400 reaches
    // the window, 1500 - 900 does not. The rate then spans 1100 ms.
    samples_.emplace_back(t, bytes);
    // One sample at or beyond the window's start stays, so that the rate spans the whole window.
    while (samples_.size() > 2 && t - samples_[1].first >= kWindow)
        samples_.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const
{
    if (samples_.size() < 2)
        return std::nullopt;
    const auto span = samples_.back().first - samples_.front().first;
    if (span < kMinSpan)
        return std::nullopt;
    const double secs = std::chrono::duration<double>(span).count();
    return static_cast<double>(samples_.back().second - samples_.front().second) / secs;
}

std::optional<std::int64_t> secondsLeft(std::int64_t done, std::int64_t total, std::optional<double> bytesPerSecond)
{
    if (!bytesPerSecond || *bytesPerSecond <= 0 || total <= 0)
        return std::nullopt;
    if (done >= total)
        return 0;
    // 1000 bytes at 300 per second take 3.33 seconds and count as 4.
    const double secs = std::ceil(static_cast<double>(total - done) / *bytesPerSecond);
    // Beyond a year the figure means nothing to anyone.
    if (!(secs < 365.0 * 24 * 3600))
        return std::nullopt;
    return static_cast<std::int64_t>(secs);
}

std::string formatRateDetail(
    const CatalogScope& scope, std::optional<double> bytesPerSecond, std::optional<std::int64_t> left)
{
    // The negated test also rejects NaN, and the upper bound keeps the cast to int64 in range.
    if (!bytesPerSecond || !(*bytesPerSecond >= 0) || *bytesPerSecond > 9.2e18)
        return {};
    const std::string rate = formatSize(static_cast<std::int64_t>(*bytesPerSecond));
    if (!left)
        return RateOnly(scope, rate);
    if (*left < 60)
        return RateSecondsLeft(scope, rate, std::to_string(*left));
    // Rounds to the nearest minute: 89 seconds give 1, 90 give 2.
    return RateMinutesLeft(scope, rate, std::to_string((*left + 30) / 60));
}

} // namespace zelvi
