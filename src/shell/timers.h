// Time as the application core sees it: a monotonic clock, the wall clock and timers that run a
// function later on the UI thread. Tests replace it with a clock they move by hand.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace zelvi::shell {

class Timers {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~Timers() = default;

    virtual Clock::time_point now() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Runs fn on the UI thread once `delay` has passed, unless `context` is destroyed first.
    virtual void runLater(std::chrono::milliseconds delay, const QObject* context, std::function<void()> fn) = 0;
};

} // namespace zelvi::shell
