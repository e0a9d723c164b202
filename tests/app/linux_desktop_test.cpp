// The Linux shell's desktop pieces: the clipboard through Qt, notifications to a stand-in server
// on a private D-Bus, the autostart entry, and the data folder.
#include "app_test_support.h"

#include "private_bus.h"
#include "shell/linux/autostart_login_item.h"
#include "shell/linux/fdo_notifications.h"
#include "shell/linux/linux_environment.h"
#include "shell/linux/qt_clipboard.h"
#include "temp_dir.h"

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;

namespace {

// Hands call a callback that stores the answer, then returns it. This fits only calls that answer
// before they return: the callback refers to the local out, and without an answer the result is a
// value-initialised T.
template <typename T, typename Call> T answer(Call call)
{
    T out {};
    call([&](T v) { out = std::move(v); });
    return out;
}

QByteArray encoded(const QImage& img, const char* format)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

// Unlike answer, this waits, so the image may arrive after readImage has returned. EXPECT is used
// because ASSERT cannot stand in a function that returns a value; on a timeout the failure is
// recorded and a default ClipImage comes back.
shell::ClipImage imageOf(shell::QtClipboard& clip)
{
    std::optional<shell::ClipImage> got;
    clip.readImage([&](shell::ClipImage i) { got = std::move(i); });
    EXPECT_TRUE(waitUntil([&] { return got.has_value(); }));
    return got.value_or(shell::ClipImage {});
}

TEST(QtClipboard, WritesAndReadsTextImagesAndFilesCountingAndAnnouncingEveryChange)
{
    shell::QtClipboard clip;
    int announced = 0;
    clip.setChangeHandler([&] { ++announced; });
    // The counter may start at some other number than zero, so the checks below compare against
    // its value at the start.
    const auto count = [&] { return answer<std::int64_t>([&](auto done) { clip.changeCount(done); }); };
    const std::int64_t before = count();
    ASSERT_GE(before, 0);

    clip.writeText("see you at 8");
    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(answer<std::string>([&](auto d) { clip.readText(d); }), "see you at 8");
    EXPECT_FALSE(imageOf(clip).OK);

    // Width and height differ, so swapping them would show.
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(QColor(10, 200, 30));
    const QByteArray png = encoded(img, "PNG");
    clip.writeImage(zelvipipe::Bytes(png.begin(), png.end()));
    EXPECT_EQ(count(), before + 2);
    auto got = imageOf(clip);
    ASSERT_TRUE(got.OK) << got.Error;
    EXPECT_EQ(got.Width, 3);
    EXPECT_EQ(got.Height, 2);
    EXPECT_EQ(got.PNG, zelvipipe::Bytes(png.begin(), png.end())) << "a PNG travels as it is";
    // What is not a PNG is not written.
    clip.writeImage(zelvipipe::Bytes { 'n', 'o', 't' });
    // The refused write leaves the counter alone, which is why the file write below lands on
    // before + 3 and the handler has run three times at the end.
    EXPECT_EQ(count(), before + 2);

    std::string error = "unset";
    clip.writeFiles({ "/tmp/a b.txt", "/srv/c" }, [&](std::string e) { error = e; });
    EXPECT_EQ(error, "");
    EXPECT_EQ(count(), before + 3);
    EXPECT_EQ(answer<std::vector<std::string>>([&](auto d) { clip.readFiles(d); }),
        (std::vector<std::string> { "file:///tmp/a%20b.txt", "file:///srv/c" }));
    // Both files come back as one item with several representations. The GNOME one holds the
    // action, copy, on its first line and then one URL a line, with no newline at the end.
    std::vector<shell::ClipItem> items;
    clip.readItems([&](std::vector<shell::ClipItem> i, std::string) { items = std::move(i); });
    ASSERT_EQ(items.size(), 1u);
    bool gnome = false;
    for (const auto& r : items[0])
        if (r.Type == "x-special/gnome-copied-files")
            gnome = std::string(r.Data.begin(), r.Data.end()) == "copy\nfile:///tmp/a%20b.txt\nfile:///srv/c";
    EXPECT_TRUE(gnome);
    EXPECT_EQ(announced, 3);
}

TEST(QtClipboard, OtherImageFormatsBecomePngAndSecretsAreRecognised)
{
    shell::QtClipboard clip;
    QImage img(5, 4, QImage::Format_RGB32);
    img.fill(QColor(200, 10, 90));
    auto* md = new QMimeData;
    md->setData("image/bmp", encoded(img, "BMP"));
    // The clipboard takes ownership of the QMimeData, so the test must not delete it, and a new
    // object is needed for the next content.
    QGuiApplication::clipboard()->setMimeData(md);
    auto got = imageOf(clip);
    ASSERT_TRUE(got.OK) << got.Error;
    const QImage back = QImage::fromData(got.PNG.data(), static_cast<int>(got.PNG.size()), "PNG");
    EXPECT_EQ(back.size(), QSize(5, 4));
    // BMP and PNG both keep these pixels exactly, so the colour can be compared without a
    // tolerance. (4, 3) is the last pixel of a 5 by 4 image.
    EXPECT_EQ(back.pixelColor(4, 3), QColor(200, 10, 90));
    EXPECT_FALSE(answer<bool>([&](auto d) { clip.readSecret(d); }));

    md = new QMimeData;
    md->setText("hunter2");
    // Password managers on KDE set this type beside the text, so the content is marked as secret
    // without a look at the text itself.
    md->setData("x-kde-passwordManagerHint", "secret");
    QGuiApplication::clipboard()->setMimeData(md);
    EXPECT_TRUE(answer<bool>([&](auto d) { clip.readSecret(d); }));
}

// A notification server that records what it is asked.
class StandInNotifier final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, summary, body;
        QVariantMap hints;
    };
    std::vector<Call> calls;
public slots:
    // Qt picks the slot by its parameter types, so these must match the D-Bus signature of Notify,
    // including the arguments not used here.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
        const QStringList&, const QVariantMap& hints, int)
    {
        calls.push_back(Call { app, summary, body, hints });
        // The size after the push serves as the id, so ids start at 1; the notification
        // specification never gives out 0.
        return static_cast<uint>(calls.size());
    }
};

TEST(FdoNotifications, ShowsSilentNotificationsAndGrantsEveryPermission)
{
    // Without the means to run a private bus the test is skipped, not failed.
    if (auto why = nettest::PrivateBus::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    zelvipipe::testing::TempDir dir;
    std::string err;
    auto bus = nettest::PrivateBus::start(dir.path(), "session", &err);
    ASSERT_TRUE(bus) << err;
    {
        // Two named connections to the private bus let the call travel through the daemon, as it
        // would between two programs. The surrounding block ends the lives of these handles, the
        // notifier and the client object before the connections are closed by name.
        auto server = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "notify-server");
        auto client = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "notify-client");
        StandInNotifier notifier;
        ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
        ASSERT_TRUE(
            server.registerObject("/org/freedesktop/Notifications", &notifier, QDBusConnection::ExportAllSlots));
        shell::FdoNotifications n(client, "Zelvi");
        n.show(shell::Notification { "file-1", "Received from pi", "beach.jpg", true });
        // The call is delivered through the bus, so it may reach the slot after show has returned.
        ASSERT_TRUE(waitUntil([&] { return !notifier.calls.empty(); }, 5s));
        EXPECT_EQ(notifier.calls[0].app, "Zelvi");
        EXPECT_EQ(notifier.calls[0].summary, "Received from pi");
        EXPECT_EQ(notifier.calls[0].body, "beach.jpg");
        EXPECT_EQ(notifier.calls[0].hints.value("suppress-sound").toBool(), true);

        std::vector<shell::PermissionState> states;
        n.notificationPermission(true, [&](shell::PermissionState s) { states.push_back(s); });
        n.requestPermission("local-network", [&](shell::PermissionState s) { states.push_back(s); });
        // Both answers are the same, so the order in which they arrive does not matter.
        ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }));
        EXPECT_EQ(states, (std::vector { shell::PermissionState::Granted, shell::PermissionState::Granted }));
    }
    // Qt keeps a named connection open until it is closed by name, even when no handle is left.
    // This happens while the bus is still there, since bus lives until the test returns.
    QDBusConnection::disconnectFromBus("notify-server");
    QDBusConnection::disconnectFromBus("notify-client");
}

TEST(AutostartLoginItem, AnEntryStartsTheProgramAtLogin)
{
    zelvipipe::testing::TempDir dir;
    // The space in the program's path makes the quotes in the Exec line necessary; without them
    // the path would be read as two arguments.
    shell::AutostartLoginItem item(dir / "autostart", "/opt/my apps/zelvi");
    const auto enabled = [&] {
        std::optional<bool> on;
        item.isEnabled([&](bool v) { on = v; });
        waitUntil([&] { return on.has_value(); });
        return on.value_or(false);
    };
    EXPECT_FALSE(enabled());
    std::optional<std::string> error;
    item.setEnabled(true, [&](std::string e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*error, "");
    EXPECT_TRUE(enabled());
    QFile f(QString::fromStdString(item.entryPath()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The newlines on both sides make sure that this is a whole line of the entry and not part of
    // a longer one.
    EXPECT_TRUE(f.readAll().contains("\nExec=\"/opt/my apps/zelvi\" --at-login\n"));
    f.close();
    // Cleared so that the next wait sees the second answer and not the one left from switching on.
    error.reset();
    item.setEnabled(false, [&](std::string e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
    EXPECT_FALSE(enabled());
}

TEST(LinuxEnvironment, NamesTheDeviceAndMakesAPrivateDataFolder)
{
    zelvipipe::testing::TempDir dir;
    // No connection named "none" was ever opened, so both handles are disconnected and the
    // environment has to work without a bus. The folder's parent is missing too, so both levels
    // must be created.
    shell::LinuxEnvironment env(QDBusConnection("none"), QDBusConnection("none"), dir / "deep/zelvi");
    EXPECT_EQ(env.platform(), "linux");
    EXPECT_TRUE(env.isDesktop());
    EXPECT_EQ(env.dataDir(), dir / "deep/zelvi");
    struct stat st { };
    ASSERT_EQ(::stat(env.dataDir().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: the owner alone may list, enter
    // or change the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(env.hostName());
    EXPECT_EQ(env.deviceName(), *env.hostName());
    EXPECT_EQ(env.wakeCount(), 0);
    EXPECT_FALSE(env.preferredLanguage().empty());
    // A missing file gives an empty string. From an existing one only the first line is taken,
    // with the spaces at both ends removed.
    EXPECT_EQ(shell::LinuxEnvironment::readTrimmedLine(dir / "missing"), "");
    std::ofstream(dir / "product_name") << "  ThinkPad X1 Carbon \nsecond\n";
    EXPECT_EQ(shell::LinuxEnvironment::readTrimmedLine(dir / "product_name"), "ThinkPad X1 Carbon");
}

} // namespace

#include "linux_desktop_test.moc"
