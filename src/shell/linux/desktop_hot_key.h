// The global hot key the Linux desktop offers: a key grab on X11, the portal's GlobalShortcuts on
// Wayland, none elsewhere (its `available` is then false from the start).
#pragma once

#include "shell/hot_key.h"

#include <QDBusConnection>

#include <memory>
#include <string>

namespace zelvi::shell {

// text: "alt+space" and the like; description: what a desktop that asks the user shows.
std::unique_ptr<GlobalHotKey> makeDesktopHotKey(
    const QDBusConnection& sessionBus, const std::string& text, const QString& description);

// The portal's form of a hot key text: "alt+space" gives "ALT+space", "super+k" gives "LOGO+k".
QString portalTrigger(const std::string& text);

} // namespace zelvi::shell
