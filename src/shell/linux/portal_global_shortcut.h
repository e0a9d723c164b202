// The global hot key on Wayland, where a client cannot grab keys: the desktop portal's
// GlobalShortcuts interface binds a shortcut for a session of ours and reports its activations.
// Unavailable until the portal has bound it, and for good when the portal offers no such
// interface or the user declined.
#pragma once

#include "shell/hot_key.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>

namespace zelvi::shell {

class PortalGlobalShortcut final : public GlobalHotKey {
    Q_OBJECT
public:
    // id names the shortcut for the portal; trigger is the preferred keys in the portal's form
    // ("ALT+space"); description is what the desktop shows the user.
    PortalGlobalShortcut(
        const QDBusConnection& sessionBus, QString id, QString description, QString trigger, QObject* parent = nullptr);

    bool available() const override { return bound_; }

private slots:
    void onActivated(const QDBusMessage& message);

private:
    // Calls the portal method; `then` gets the results of its Request once the portal answered
    // with success.
    void request(const QString& method, QList<QVariant> args, std::function<void(const QVariantMap&)> then);
    void bind();

    QDBusConnection bus_;
    QString id_;
    QString description_;
    QString trigger_;
    QString session_;
    int tokens_ { 0 };
    bool bound_ { false };
};

} // namespace zelvi::shell
