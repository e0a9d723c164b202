/*
 * Chooses the hot key backend from the name of Qt's running platform plugin, so the
 * QGuiApplication must be built before makeDesktopHotKey is called. X11 gets the text as it
 * stands, Wayland gets it rewritten by portalTrigger.
 */
#include "shell/linux/desktop_hot_key.h"

#include "shell/linux/portal_global_shortcut.h"
#include "shell/linux/xcb_hot_key.h"

#include <QGuiApplication>
#include <QStringList>

namespace zelvi::shell {

namespace {

class NoHotKey final : public GlobalHotKey {
public:
    bool available() const override { return false; }
};

} // namespace

QString portalTrigger(const std::string& text)
{
    QStringList parts = QString::fromStdString(text).split('+');
    // Stops before the last part, which is the key and keeps its case: "super+shift+k" gives
    // "LOGO+SHIFT+k", and a lone "k" passes unchanged.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QString m = parts[i].toLower();
        parts[i] = m == "super" || m == "meta" || m == "cmd" ? QStringLiteral("LOGO")
            : m == "control"                                 ? QStringLiteral("CTRL")
                                                             : m.toUpper();
    }
    return parts.join('+');
}

std::unique_ptr<GlobalHotKey> makeDesktopHotKey(
    const QDBusConnection& sessionBus, const std::string& text, const QString& description)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return std::make_unique<XcbHotKey>(text);
    // A prefix match, so plugin names such as "wayland-egl" count too.
    if (platform.startsWith(QLatin1String("wayland")))
        return std::make_unique<PortalGlobalShortcut>(
            sessionBus, QStringLiteral("toggle-panel"), description, portalTrigger(text));
    return std::make_unique<NoHotKey>();
}

} // namespace zelvi::shell
