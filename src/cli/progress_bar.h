// The progress bar shown on a terminal while files move: name, percentage, rate and time left on
// one line, redrawn at most ten times a second and erased when the transfer ends. The rate and
// the line are pure (time passed in), the bar itself writes to a terminal descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zelvi::cli {

using ProgressClock = std::chrono::steady_clock;

// Bytes per second over the last few seconds of samples, so that a stall shows as a falling rate.
class RateMeter {
public:
    static constexpr auto kWindow = std::chrono::seconds(3);
    static constexpr auto kMinSpan = std::chrono::milliseconds(200);

    void reset() { samples_.clear(); }
    void add(std::int64_t bytes, ProgressClock::time_point t);
    // Nothing until the samples span kMinSpan.
    std::optional<double> bytesPerSecond() const;

private:
    std::deque<std::pair<ProgressClock::time_point, std::int64_t>> samples_;
};

// "0:07", "12:34", "1:02:03".
std::string formatDuration(std::chrono::seconds s);

// One bar line of at most `columns` columns, e.g.
// "report.pdf [=========>          ]  45%  12.3 MiB/s  0:07 left". A total of 0 or less (unknown
// size) shows the bytes moved instead of a bar. The name must already be printable.
std::string formatProgressLine(std::string_view name, std::int64_t bytes, std::int64_t total,
                               std::optional<double> bytesPerSecond, size_t columns);

class ProgressBar {
public:
    static constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

    // Draws on `fd` (a terminal); columns are read from it at each redraw.
    explicit ProgressBar(int fd) : fd_(fd) {}

    // A new key starts a new transfer (fresh rate); a finished transfer (bytes == total) is always
    // drawn, others at most every kRedrawEvery.
    void update(const std::string& key, const std::string& name, std::int64_t bytes, std::int64_t total,
                ProgressClock::time_point now);
    // Erases the bar if it shows this key's transfer (any transfer when key is empty).
    void finish(const std::string& key = {});
    // Erases the line for another line to be printed, and draws it again afterwards.
    void hide();
    void show();
    bool visible() const { return visible_; }

private:
    void draw();
    void write(std::string_view s);

    int fd_;
    std::string key_;
    std::string line_;
    RateMeter meter_;
    ProgressClock::time_point lastDraw_ {};
    bool visible_ { false };
};

} // namespace zelvi::cli
