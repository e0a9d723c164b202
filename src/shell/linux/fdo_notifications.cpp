/*
 * Turns each notification into one asynchronous Notify call and answers every permission question
 * with Granted through a single helper. Neither path blocks the caller.
 */
#include "shell/linux/fdo_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMetaObject>
#include <QVariantMap>

namespace zelvi::shell {

FdoNotifications::FdoNotifications(const QDBusConnection& sessionBus, QString appName, QObject* parent)
    : QObject(parent)
    , bus_(sessionBus)
    , appName_(std::move(appName))
{
}

void FdoNotifications::show(const Notification& n)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints["desktop-entry"] = QStringLiteral("zelvi");
    if (n.Silent)
        hints["suppress-sound"] = true;
    // D-Bus matches a method by its argument types, so the order and the uint and int casts must
    // stay. Id 0 replaces no earlier notification, and -1 leaves the expiry time to the server.
    call << appName_ << uint(0) << QString() << QString::fromStdString(n.Title) << QString::fromStdString(n.Body)
         << QStringList() << hints << int(-1);
    // Nobody waits for the id: a desktop without a notification server just drops it.
    bus_.asyncCall(call);
}

void FdoNotifications::granted(std::function<void(PermissionState)> done)
{
    // Queued, so done runs from this object's event loop after the caller has returned, and is
    // dropped if the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(PermissionState::Granted); }, Qt::QueuedConnection);
}

void FdoNotifications::notificationPermission(bool, std::function<void(PermissionState)> done)
{
    granted(std::move(done));
}

void FdoNotifications::requestPermission(const std::string&, std::function<void(PermissionState)> done)
{
    granted(std::move(done));
}

void FdoNotifications::permissionStatus(const std::string&, std::function<void(PermissionState)> done)
{
    granted(std::move(done));
}

} // namespace zelvi::shell
