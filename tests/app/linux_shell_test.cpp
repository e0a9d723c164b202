// The Linux shell's system signals on a D-Bus of the test's own: a wake from logind reaches the
// link, and the portal's appearance (with its nested variant) sets the dark flag.
#include "app_test_support.h"

#include "private_bus.h"
#include "shell/linux/linux_shell.h"
#include "temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;

namespace {

// The portal's Settings interface as Debian 12's portal answers it: Read wraps the value twice.
class StandInPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Kept as an unsigned integer, the type the setting has on the bus. The tests expect 1 to mean
    // dark and 2 to mean not dark.
    uint scheme { 1 };
public slots:
    QDBusVariant Read(const QString& ns, const QString& key)
    {
        if (ns != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QVariant());
        // The returned QDBusVariant is one layer and the QDBusVariant inside it is the second, so
        // the reader has to unwrap twice to reach the number.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

// One private bus serves as both system and session bus, and peer plays whichever service a test
// registers on it.
class LinuxShellOnTestBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp with bus and peer still null, and TearDown runs all the
        // same, hence its check of peer.
        if (auto why = nettest::PrivateBus::unavailableReason(); !why.empty())
            GTEST_SKIP() << why;
        std::string err;
        bus = nettest::PrivateBus::start(dir.path(), "system", &err);
        ASSERT_TRUE(bus) << err;
        peer = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "stand-in"));
        ASSERT_TRUE(peer->isConnected());
    }
    void TearDown() override
    {
        if (peer)
            QDBusConnection::disconnectFromBus("stand-in");
    }

    std::unique_ptr<shell::LinuxShell> makeShell()
    {
        shell::LinuxShellOptions o;
        o.systemBusAddress = QString::fromStdString(bus->address());
        o.sessionBusAddress = o.systemBusAddress;
        o.dataDir = dir / "data";
        o.program = "/usr/bin/zelvi";
        return std::make_unique<shell::LinuxShell>(o);
    }

    // Members are destroyed in reverse order, so the directory outlasts the bus that was started
    // in it.
    zelvipipe::testing::TempDir dir;
    std::unique_ptr<nettest::PrivateBus> bus;
    std::unique_ptr<QDBusConnection> peer;
};

// logind sends true before the machine sleeps and false after it wakes.
void sendPrepareForSleep(QDBusConnection& c, bool sleeping)
{
    auto sig
        = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    sig << sleeping;
    ASSERT_TRUE(c.send(sig));
}

TEST_F(LinuxShellOnTestBus, AWakeFromLogindMakesTheLinkLookForPeers)
{
    // Owning this name is what makes peer's signals count as logind's, as the impostor further
    // down shows.
    ASSERT_TRUE(peer->registerService("org.freedesktop.login1"));
    auto linux = makeShell();
    shell::FakeDnssd dnssd; // DNS-SD stays off the machine's own daemon
    shell::Shell s = linux->shell();
    s.dnssd = &dnssd;
    ZelviApp app(s, loopbackLink());
    ASSERT_TRUE(waitUntil([&] { return app.currentBus() != nullptr; }));
    settle();
    // The spy is made only after the app has its bus and has settled, so roams from starting up
    // are not counted.
    QSignalSpy roams(&app, &ZelviApp::roamRequested);

    // Signals from one connection arrive in order, so once the wake is seen this one has been
    // handled too, and a count of 1 shows it added nothing.
    sendPrepareForSleep(*peer, true); // going to sleep is no wake
    sendPrepareForSleep(*peer, false);
    ASSERT_TRUE(waitUntil([&] { return roams.count() >= 1; }, 5s));
    EXPECT_EQ(linux->environment().wakeCount(), 1);

    // The same signal from anyone but logind's owner is not believed.
    auto other = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "impostor");
    // The genuine wake sent next gives the test something to wait for. The count goes from 1 to 2,
    // and believing the impostor would make it 3.
    sendPrepareForSleep(other, false);
    sendPrepareForSleep(*peer, false);
    ASSERT_TRUE(waitUntil([&] { return linux->environment().wakeCount() >= 2; }, 5s));
    settle();
    EXPECT_EQ(linux->environment().wakeCount(), 2);
    EXPECT_EQ(roams.count(), 2);
    // Qt keeps a named connection open until it is disconnected by name, even when its last handle
    // goes out of scope.
    QDBusConnection::disconnectFromBus("impostor");
}

TEST_F(LinuxShellOnTestBus, TheAppearanceComesFromThePortal)
{
    // The shell asks the portal from the UI thread and waits for the answer: the stand-in lives
    // on a thread of its own to answer meanwhile.
    QThread portalThread;
    // It has no parent because an object with one cannot be moved to another thread. The finished
    // signal deletes it when the thread ends.
    auto* portal = new StandInPortal;
    portal->moveToThread(&portalThread);
    QObject::connect(&portalThread, &QThread::finished, portal, &QObject::deleteLater);
    portalThread.start();
    ASSERT_TRUE(peer->registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(peer->registerObject("/org/freedesktop/portal/desktop", portal, QDBusConnection::ExportAllSlots));
    // A failed ASSERT returns early, and destroying a QThread that still runs aborts the process.
    // Being declared after the thread, this guard is destroyed first and stops it on every way
    // out.
    struct StopThread {
        QThread& t;
        ~StopThread()
        {
            t.quit();
            t.wait();
        }
    } stop { portalThread };
    auto linux = makeShell();
    // No signal has been sent yet, so the flag comes from the doubly wrapped 1 that Read returned.
    EXPECT_TRUE(linux->environment().systemDark());

    QSignalSpy changed(&linux->environment(), &shell::Environment::systemDarkChanged);
    auto sig = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    // The signal wraps its value once where Read wraps it twice, and both forms must be
    // understood. The 2 turns the flag from true to false.
    sig << QString("org.freedesktop.appearance") << QString("color-scheme")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)));
    ASSERT_TRUE(peer->send(sig));
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }, 5s));
    // Leaves time for a second notification, which would break the count of exactly one change.
    settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(linux->environment().systemDark());
}

TEST(PortalAppearance, UnwrapsNestedVariants)
{
    using shell::PortalAppearance;
    // Two layers, one layer and a bare value all give the number inside.
    EXPECT_EQ(
        PortalAppearance::schemeFrom(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))), 1);
    EXPECT_EQ(PortalAppearance::schemeFrom(QVariant::fromValue(QDBusVariant(2u))), 2);
    EXPECT_EQ(PortalAppearance::schemeFrom(QVariant(0u)), 0);
    // A number outside the known 0 to 2, or a value of another type, gives no scheme at all and is
    // not taken for 0.
    EXPECT_FALSE(PortalAppearance::schemeFrom(QVariant(7u)));
    EXPECT_FALSE(PortalAppearance::schemeFrom(QVariant(QString("dark"))));
}

} // namespace

#include "linux_shell_test.moc"
