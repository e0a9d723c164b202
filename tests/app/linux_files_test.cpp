// The Linux shell's files on a session D-Bus of the test's own: revealing through a recording
// file manager and the fallback to the default handler when none answers, and the pickers through
// a stand-in of the desktop portal's file chooser.
#include "app_test_support.h"

#include "shell/linux/linux_files.h"
#include "temp_dir.h"
#include "test_bus_pair.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;

namespace {

// A file manager that records what it is asked to show.
class StandInFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per call, so the size counts the calls and each entry keeps the URIs of a single
    // request.
    std::vector<QStringList> shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }
};

// The portal's file chooser: records each request and answers it as the test says.
class StandInChooser final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // Copied when OpenFile is called, so a test sets this and uris before it asks for a picker. 0
    // delivers the URIs and 1 stands for a cancelled dialog.
    uint response { 0 };
    QStringList uris;
    std::vector<QVariantMap> requests;
    std::vector<QString> titles;
public slots:
    QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options)
    {
        requests.push_back(options);
        titles.push_back(title);
        // The caller's unique bus name, such as ":1.42", loses its colon and has its dots
        // replaced, giving "1_42", the form the portal uses in request paths.
        QString sender = message().service().mid(1);
        sender.replace('.', '_');
        // The path depends only on the caller's name and the token it chose, so the caller can
        // work it out and listen there before the reply arrives.
        const QString path
            = "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
        // QDBusContext is valid only while the call is being handled, so the connection is taken
        // here and not inside the timer's lambda.
        QDBusConnection c = connection();
        // The zero timer fires once the slot has returned to the event loop, so the answer does
        // not come from inside the call. The lambda holds copies of response and uris, so changing
        // them for a later request leaves this one alone.
        QTimer::singleShot(0, this, [c, path, r = response, u = uris]() mutable {
            auto sig = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            sig << r << QVariantMap { { "uris", u } };
            c.send(sig);
        });
        return QDBusObjectPath(path);
    }
};

// Where QDesktopServices would have sent the desktop's default handler.
class OpenedUrls final : public QObject {
    Q_OBJECT
public:
    // The handler is process-wide and calls the slot by its name, so open must remain a public
    // slot. The destructor unregisters it, or a later file URL would go to a destroyed object.
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
    std::vector<QString> urls;
public slots:
    // The encoded form keeps the percent escapes, so a file named "a b.txt" is recorded with
    // "a%20b.txt" and can be compared as a string.
    void open(const QUrl& url) { urls.push_back(QString::fromUtf8(url.toEncoded())); }
};

class LinuxFilesOnTestBus : public OnTestBus {
protected:
    void SetUp() override
    {
        OnTestBus::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before client is dereferenced.
        if (IsSkipped() || HasFatalFailure())
            return;
        files = std::make_unique<shell::LinuxFiles>(*client);
    }
    void TearDown() override
    {
        // LinuxFiles was built on the client connection, so it goes before the buses do.
        files.reset();
        buses.reset();
    }

    void offerFileManager()
    {
        ASSERT_TRUE(service->registerService("org.freedesktop.FileManager1"));
        // The slots are exported under the interface named in the class's Q_CLASSINFO, which is
        // what callers must address.
        ASSERT_TRUE(
            service->registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    }
    void offerPortal()
    {
        ASSERT_TRUE(service->registerService("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(
            service->registerObject("/org/freedesktop/portal/desktop", &chooser, QDBusConnection::ExportAllSlots));
    }

    StandInFileManager fileManager;
    StandInChooser chooser;
    OpenedUrls opened;
    std::unique_ptr<shell::LinuxFiles> files;
};

TEST_F(LinuxFilesOnTestBus, TheFileManagerShowsTheReceiveFolderAndFiles)
{
    offerFileManager();
    shell::FakeShell fake;
    fake.env.setVariable("ZELVI_OFFLINE", "1");
    // The folder does not exist yet and has a space in its name, so one call covers both its
    // creation and the escaping to "Down%20loads".
    fake.env.setDownloadsDir(dir / "Down loads/new");
    shell::Shell s = fake.shell();
    // The real LinuxFiles replaces the fake shell's own. The pointer does not own it, and app is
    // gone before TearDown resets it.
    s.files = files.get();
    ZelviApp app(s);
    app.openReceiveFolder();
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown.empty(); }, 5s));
    EXPECT_EQ(
        fileManager.shown[0], QStringList { QString::fromStdString("file://" + dir.path() + "/Down%20loads/new") });
    struct stat st { };
    ASSERT_EQ(::stat((dir / "Down loads/new").c_str(), &st), 0); // made for the file manager
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    files->reveal(dir / "a b.txt");
    ASSERT_TRUE(waitUntil([&] { return fileManager.shown.size() == 2; }, 5s));
    EXPECT_EQ(fileManager.shown[1], QStringList { QString::fromStdString("file://" + dir.path() + "/a%20b.txt") });
    // A wrong fallback could come after the file manager's call, so pending events get their
    // chance before the list is checked for being empty.
    settle();
    EXPECT_TRUE(opened.urls.empty());
}

TEST_F(LinuxFilesOnTestBus, WithoutAFileManagerTheDefaultHandlerOpensTheFolder)
{
    std::filesystem::create_directories(dir / "inbox");
    // Revealing a file falls back to opening its parent, while revealing an existing folder opens
    // that folder itself, so both calls end at inbox.
    files->reveal(dir / "inbox/a b.txt");
    files->reveal(dir / "inbox");
    ASSERT_TRUE(waitUntil([&] { return opened.urls.size() == 2; }, 5s));
    const QString inbox = QString::fromStdString("file://" + dir.path() + "/inbox");
    EXPECT_EQ(opened.urls, (std::vector<QString> { inbox, inbox }));
    files->open(dir / "inbox/a b.txt");
    // There is no wait here: open is expected to reach the handler before it returns, unlike
    // reveal, whose fallback is waited for above.
    ASSERT_EQ(opened.urls.size(), 3u);
    EXPECT_EQ(opened.urls[2], inbox + "/a%20b.txt");
}

TEST_F(LinuxFilesOnTestBus, ThePortalsFileChooserPicksFilesAndPhotos)
{
    offerPortal();
    std::ofstream(dir / "a b.txt") << "some text";
    std::ofstream(dir / "pic.png") << "not really a png";
    // Two URIs name files that exist, one is a web link and one names a file never created, so
    // only the first two can be picked.
    chooser.uris = { QString::fromStdString("file://" + dir.path() + "/a%20b.txt"),
        QString::fromStdString("file://" + dir.path() + "/pic.png"), "https://example.org/x",
        QString::fromStdString("file://" + dir.path() + "/gone.txt") };

    // The optional tells a callback that has not run from one that ran with an empty list, which
    // is a valid result.
    std::optional<std::pair<std::vector<shell::PlatformFile>, std::string>> picked;
    files->pickFiles("Choose Files", 100,
        [&](std::vector<shell::PlatformFile> f, std::string e) { picked.emplace(std::move(f), std::move(e)); });
    ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }, 5s));
    EXPECT_EQ(picked->second, "");
    ASSERT_EQ(picked->first.size(), 2u); // a web link and a missing file are dropped
    const shell::PlatformFile& a = picked->first[0];
    EXPECT_EQ(a.Name, "a b.txt");
    EXPECT_EQ(a.Size, 9);
    EXPECT_EQ(a.MIME, "text/plain");
    auto src = a.Open();
    ASSERT_TRUE(src);
    std::uint8_t buf[32];
    auto n = (*src)->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, buf + *n), "some text");
    (*src)->close();
    ASSERT_EQ(chooser.requests.size(), 1u);
    // A limit of 100 asks the portal for multiple selection, and a plain file pick sends no type
    // filters.
    EXPECT_TRUE(chooser.requests[0].value("multiple").toBool());
    EXPECT_FALSE(chooser.requests[0].contains("filters"));
    EXPECT_EQ(chooser.titles[0], "Choose Files");

    std::optional<std::vector<shell::PickedPhoto>> photos;
    files->pickPhotos("Photos", 1, [&](std::vector<shell::PickedPhoto> p) { photos = std::move(p); });
    ASSERT_TRUE(waitUntil([&] { return photos.has_value(); }, 5s));
    ASSERT_EQ(photos->size(), 1u); // at most the limit
    EXPECT_EQ((*photos)[0].Name, "a b.txt");
    EXPECT_EQ(std::string((*photos)[0].Data.begin(), (*photos)[0].Data.end()), "some text");
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_TRUE(chooser.requests[1].contains("filters"));

    chooser.response = 1; // the user cancelled
    // Without the reset the old result would satisfy the wait at once and the cancelled pick would
    // go unchecked.
    picked.reset();
    files->pickFiles("Choose Files", 100,
        [&](std::vector<shell::PlatformFile> f, std::string e) { picked.emplace(std::move(f), std::move(e)); });
    ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }, 5s));
    EXPECT_TRUE(picked->first.empty());
    EXPECT_EQ(picked->second, "");
}

TEST_F(LinuxFilesOnTestBus, WithoutAPortalOrAWidgetApplicationThePickerSaysSo)
{
    std::optional<std::string> error;
    // Nothing owns the portal's name on this bus. The callback must still run, with no files and a
    // non-empty error, so that the caller is not left waiting.
    files->pickFiles("Choose Files", 100, [&](std::vector<shell::PlatformFile> f, std::string e) {
        EXPECT_TRUE(f.empty());
        error = std::move(e);
    });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }, 5s));
    EXPECT_NE(*error, "");
}

} // namespace

#include "linux_files_test.moc"
