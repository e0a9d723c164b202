// Whether the session has a tray that shows items: a StatusNotifierWatcher on the session bus,
// or an XEmbed tray (the owner of the display's _NET_SYSTEM_TRAY_S0 selection). Qt decides once,
// at its first tray icon, which kind of tray it talks to, so a program started at login before
// the desktop's panel waits for one of these before it makes its tray item; `appeared` tells it.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <cstdint>

class QDBusServiceWatcher;
struct xcb_connection_t;

namespace zelvi::shell {

class TrayHostWatch final : public QObject {
    Q_OBJECT
public:
    // How often an XEmbed tray is looked for while none is there.
    static constexpr std::chrono::milliseconds kPoll { 500 };

    // Looks on the X server through `x11`, or through Qt's connection when null (none when Qt
    // does not run on X11).
    explicit TrayHostWatch(
        const QDBusConnection& sessionBus, xcb_connection_t* x11 = nullptr, QObject* parent = nullptr);

    // Asks the bus and the X server now.
    bool present() const;
    // Whether a tray was there at construction or has turned up since, without asking again.
    bool found() const { return told_; }
    // No more looking; nothing more is told.
    void stop();

signals:
    // Once, when a tray turns up after construction.
    void appeared();

private:
    void check();

    QDBusConnection bus_;
    xcb_connection_t* x11_ { nullptr };
    std::uint32_t trayAtom_ { 0 }; // the XEmbed tray's selection, asked for once
    QDBusServiceWatcher* watcher_ { nullptr };
    QTimer poll_;
    bool told_ { false };
};

} // namespace zelvi::shell
