#include "shell/linux/tray_host_watch.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>

#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

namespace zelvi::shell {

namespace {

const char* const kWatcher = "org.kde.StatusNotifierWatcher";

xcb_connection_t* qtX11Connection()
{
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The selection of the tray of the first screen, as Qt's own XEmbed tray looks for it. The atom
// is made when no client has named it yet, so that it stays the one a tray that starts later
// takes.
xcb_atom_t trayAtom(xcb_connection_t* c)
{
    const std::string name = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t { XCB_ATOM_NONE };
    std::free(atom);
    return selection;
}

bool selectionOwned(xcb_connection_t* c, xcb_atom_t selection)
{
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

} // namespace

TrayHostWatch::TrayHostWatch(const QDBusConnection& sessionBus, xcb_connection_t* x11, QObject* parent)
    : QObject(parent)
    , bus_(sessionBus)
    , x11_(x11 ? x11 : qtX11Connection())
{
    if (x11_)
        trayAtom_ = trayAtom(x11_);
    if (bus_.isConnected()) {
        watcher_ = new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::check);
    }
    if (present()) {
        told_ = true;
        return;
    }
    // XEmbed trays say nothing on the bus; a look now and then finds them.
    poll_.setInterval(kPoll);
    connect(&poll_, &QTimer::timeout, this, &TrayHostWatch::check);
    poll_.start();
}

bool TrayHostWatch::present() const
{
    if (bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(kWatcher))
        return true;
    return trayAtom_ != XCB_ATOM_NONE && selectionOwned(x11_, trayAtom_);
}

void TrayHostWatch::stop()
{
    told_ = true;
    poll_.stop();
}

void TrayHostWatch::check()
{
    if (told_ || !present())
        return;
    told_ = true;
    poll_.stop();
    emit appeared();
}

} // namespace zelvi::shell
