// Notifications through org.freedesktop.Notifications on the session bus. Linux asks for no
// notification or local-network permission, so every permission is granted.
#pragma once

#include "shell/notifications.h"

#include <QDBusConnection>
#include <QObject>

namespace zelvi::shell {

class FdoNotifications final : public QObject, public Notifications {
    Q_OBJECT
public:
    FdoNotifications(const QDBusConnection& sessionBus, QString appName, QObject* parent = nullptr);

    void show(const Notification& n) override;
    void notificationPermission(bool prompt, std::function<void(PermissionState)> done) override;
    void requestPermission(const std::string& name, std::function<void(PermissionState)> done) override;
    void permissionStatus(const std::string& name, std::function<void(PermissionState)> done) override;
    void openPermissionSettings(const std::string&) override { }

private:
    void granted(std::function<void(PermissionState)> done);
    QDBusConnection bus_;
    QString appName_;
};

} // namespace zelvi::shell
