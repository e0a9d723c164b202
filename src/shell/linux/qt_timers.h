// Timers on the real clocks and Qt's event loop.
#pragma once

#include "shell/timers.h"

#include <QTimer>

namespace zelvi::shell {

class QtTimers final : public Timers {
public:
    Clock::time_point now() const override { return Clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
    void runLater(std::chrono::milliseconds delay, const QObject* context, std::function<void()> fn) override
    {
        QTimer::singleShot(delay, context, std::move(fn));
    }
};

} // namespace zelvi::shell
