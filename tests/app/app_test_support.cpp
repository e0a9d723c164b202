/*
 * Drives the Qt event loop for the tests and builds the objects they share. waitUntil() and
 * settle() process events on the calling thread, so queued effects and answers get their turn
 * there: the first stops on a condition, the second after a fixed number of rounds, which suits
 * checks that nothing happened.
 */
#include "app_test_support.h"

#include <QAbstractItemModel>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QThread>

namespace zelvi::testing {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        // One last look, as the condition may have come true since the loop tested it.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Gives other threads time to make progress between rounds.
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

zelvipipe::Bytes pngOf(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(40, 90, 200));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return zelvipipe::Bytes(png.begin(), png.end());
}

ToastLog::ToastLog(Toaster* t)
{
    // The connection keeps `this`, so the log must stay in place for as long as the toaster can
    // add rows.
    QObject::connect(t, &QAbstractItemModel::rowsInserted, [this, t](const QModelIndex&, int first, int last) {
        for (int i = first; i <= last; ++i) {
            const Toast& x = t->toasts()[static_cast<size_t>(i)];
            shown.push_back(std::string(toastTypeName(x.Type)) + ": " + x.Title
                + (x.Description.empty() ? "" : " / " + x.Description));
        }
    });
}

StoredState stored(const shell::FakeShell& shell)
{
    return StoredState { shell.storage.read("prefs_v2"), shell.storage.read("feed_v2") };
}

} // namespace zelvi::testing
