// The Wayland hot key through a stand-in desktop portal on a D-Bus of the test's own: the session
// and the binding asked for as the portal's Request protocol has it, the activation of our
// shortcut only, and no hot key where the portal lacks the interface or the user declines.
#include "app_test_support.h"

#include "shell/linux/portal_global_shortcut.h"
#include "temp_dir.h"
#include "test_bus_pair.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;

namespace {

const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The portal's GlobalShortcuts as a desktop offering them answers: each call returns a Request
// path made of the caller's name and its token, and the Request answers with `response`.
class StandInPortal final : public QDBusVirtualObject {
public:
    explicit StandInPortal(QDBusConnection bus)
        : bus_(std::move(bus))
    {
    }

    bool offersShortcuts { true };
    uint response { 0 }; // 0 success, 1 the user declined
    QString session;
    QStringList boundIds;
    QStringList triggers;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != kShortcuts || !offersShortcuts) {
            connection.send(message.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
            return true;
        }
        const auto args = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value("handle_token").toString());
        QVariantMap results;
        if (message.member() == "CreateSession") {
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender, options.value("session_handle_token").toString());
            results.insert("session_handle", session);
        } else if (message.member() == "BindShortcuts") {
            const auto list = qvariant_cast<QDBusArgument>(args.at(1));
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap props;
                list.beginStructure();
                list >> id >> props;
                list.endStructure();
                boundIds.append(id);
                triggers.append(props.value("preferred_trigger").toString());
            }
            list.endArray();
        } else {
            return false;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // The answer comes later, as the user's dialog would give it.
        QTimer::singleShot(10ms, [this, request, results] {
            auto signal = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
            signal << response << results;
            bus_.send(signal);
        });
        return true;
    }

    void activate(const QString& session, const QString& id)
    {
        auto signal = QDBusMessage::createSignal(kPortalPath, kShortcuts, "Activated");
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << quint64(1) << QVariantMap();
        bus_.send(signal);
    }

private:
    QDBusConnection bus_;
};

class PortalShortcutTest : public OnTestBus {
protected:
    void SetUp() override
    {
        OnTestBus::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        portalBus = service;
        appBus = client;
        portal = std::make_unique<StandInPortal>(*portalBus);
        ASSERT_TRUE(portalBus->registerVirtualObject(kPortalPath, portal.get()));
        ASSERT_TRUE(portalBus->registerService("org.freedesktop.portal.Desktop"));
    }
    QDBusConnection* portalBus { nullptr };
    QDBusConnection* appBus { nullptr };
    std::unique_ptr<StandInPortal> portal;
};

TEST_F(PortalShortcutTest, BindsTheShortcutAndReportsOnlyItsOwnActivations)
{
    shell::PortalGlobalShortcut key(*appBus, "toggle-panel", "Zelvi", "ALT+space");
    EXPECT_FALSE(key.available()) << "before the portal answered";
    QSignalSpy changed(&key, &shell::GlobalHotKey::availableChanged);
    QSignalSpy activated(&key, &shell::GlobalHotKey::activated);
    ASSERT_TRUE(waitUntil([&] { return key.available(); }, 5s));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(portal->boundIds, QStringList { "toggle-panel" });
    EXPECT_EQ(portal->triggers, QStringList { "ALT+space" });

    portal->activate("/org/freedesktop/portal/desktop/session/other/x", "toggle-panel");
    portal->activate(portal->session, "another-shortcut");
    portal->activate(portal->session, "toggle-panel");
    ASSERT_TRUE(waitUntil([&] { return activated.count() >= 1; }, 5s));
    settle();
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(PortalShortcutTest, NoHotKeyWithoutTheInterfaceOrWhenTheUserDeclines)
{
    for (const bool declined : { false, true }) {
        SCOPED_TRACE(declined ? "declined" : "no interface");
        // Without the interface every call fails; a user who declines answers the first Request.
        portal->offersShortcuts = declined;
        portal->response = declined ? 1 : 0;
        shell::PortalGlobalShortcut key(*appBus, "toggle-panel", "Zelvi", "ALT+space");
        // Long enough for every answer of the stand-in to arrive.
        waitUntil([] { return false; }, 300ms);
        EXPECT_FALSE(key.available());
        EXPECT_TRUE(portal->boundIds.isEmpty());
    }
}

} // namespace
