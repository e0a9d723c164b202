#include "app_test_support.h"

#include <QDeadlineTimer>
#include <QThread>

namespace zelvi::testing {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void settle()
{
    // Effects queue their runs; answers queue theirs; a few rounds let chains of them finish.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

AppOptions loopbackLink(std::vector<std::string> endpoints)
{
    AppOptions o;
    o.tuneBus = [endpoints = std::move(endpoints)](zelvipipe::BusConfig& cfg) {
        cfg.Addr = "127.0.0.1:0";
        cfg.DisableRadar = true;
        cfg.KnownEndpoints.insert(cfg.KnownEndpoints.end(), endpoints.begin(), endpoints.end());
    };
    return o;
}

StoredState stored(const shell::FakeShell& shell)
{
    return StoredState { shell.storage.read("prefs_v2"), shell.storage.read("feed_v2") };
}

} // namespace zelvi::testing
