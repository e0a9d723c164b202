/*
 * Keeps one answer, dark or not, and signals only when it flips. The constructor subscribes to
 * setting changes, reads the current scheme with a blocking call and records the starting answer.
 * Later portal signals and palette changes both go through setScheme(), which compares dark() with
 * lastDark_.
 */
#include "shell/linux/portal_appearance.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace zelvi::shell {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kInterface = "org.freedesktop.portal.Settings";

} // namespace

std::optional<int> PortalAppearance::schemeFrom(QVariant v)
{
    while (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // A value of 3 gives nullopt, so dark() turns to the palette as it does without a portal.
    if (!ok || scheme > 2)
        return std::nullopt;
    return static_cast<int>(scheme);
}

PortalAppearance::PortalAppearance(const QDBusConnection& sessionBus, QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = sessionBus;
    if (bus.isConnected()) {
        // Subscribed before the read, so that a change made in between is not missed.
        bus.connect(kService, kPath, kInterface, "SettingChanged", this, SLOT(onSettingChanged(QDBusMessage)));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // Short: a desktop without a portal answers at once with an error, and start-up waits.
        QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            scheme_ = schemeFrom(reply.arguments().first());
    }
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    lastDark_ = dark();
}

bool PortalAppearance::dark() const
{
    // 1 gives true and 2 gives false whatever the palette; 0 falls through to it.
    if (scheme_ && *scheme_ != 0)
        return *scheme_ == 1;
    return paletteDark();
}

bool PortalAppearance::paletteDark() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    // lightness() runs from 0 to 255: a window colour of #202020 has 32 and counts as dark,
    // #f0f0f0 has 240 and does not.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 110;
}

void PortalAppearance::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() == 3 && args[0].toString() == "org.freedesktop.appearance" && args[1].toString() == "color-scheme")
        setScheme(schemeFrom(args[2]));
}

void PortalAppearance::setScheme(std::optional<int> scheme)
{
    scheme_ = scheme;
    // Going from 2 to 0 under a light palette signals nothing, as dark() stays false.
    if (const bool d = dark(); d != lastDark_) {
        lastDark_ = d;
        emit changed();
    }
}

bool PortalAppearance::eventFilter(QObject* watched, QEvent* event)
{
    // The scheme stays the same; the call only has dark() evaluated again, which matters where the
    // palette decides.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setScheme(scheme_);
    return QObject::eventFilter(watched, event);
}

} // namespace zelvi::shell
