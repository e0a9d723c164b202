#include "shell/linux/logind_wake.h"

#include "zelvipipe/debug_log.h"

#include <QDBusError>

namespace zelvi::shell {

LogindWake::LogindWake(const QDBusConnection& systemBus, QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = systemBus;
    if (!bus.isConnected())
        return;
    // Naming the service makes QtDBus accept the signal only from that name's owner.
    if (!bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "PrepareForSleep", this, SLOT(onPrepareForSleep(bool))))
        zelvipipe::debugLog("shell: cannot watch logind: ", bus.lastError().message().toStdString());
}

void LogindWake::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    ++count_;
    emit woke();
}

} // namespace zelvi::shell
