// Receiving on the fake shell from a Bus over loopback: feed entries, toasts and notifications
// for files, clipboard files on the clipboard of desktops only, and received clipboard images.
#include "clipboard_test_support.h"

#include "app/clipboard_sync.h"

#include <filesystem>
#include <fstream>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using zelvitest::memoryFile;
using Receiving = LinkedAppTest;

// The feed has its newest entry first while the toasts run oldest first, so the last file received
// is feed[0] there and shown.back() here.
TEST_F(Receiving, FilesReceivedInFrontAreRecordedUnderTheirStoredNamesWithoutNotifications)
{
    start();
    auto& beta = addPeer("beta");
    sendToApp(beta, { memoryFile("photo.HEIC", "heic"), memoryFile("notes.txt", "first") });
    sendToApp(beta, { memoryFile("notes.txt", "second") });
    const auto& feed = app->feed();
    ASSERT_EQ(feed.size(), 3u);
    // The first send already stored a notes.txt, so the second one is kept as "notes (1).txt", and
    // the title, the path and the toast all use that stored name.
    EXPECT_EQ(feed[0].Title, "notes (1).txt");
    EXPECT_EQ(fs::path(feed[0].Path).filename(), "notes (1).txt");
    EXPECT_EQ(feed[0].Kind, "file");
    EXPECT_EQ(feed[0].Direction, "in");
    EXPECT_EQ(feed[0].PeerAlias, "beta");
    // "second" is six bytes long, which ties this entry to the second send.
    EXPECT_EQ(feed[0].Size, 6);
    EXPECT_EQ(feed[2].Title, "photo.HEIC");
    // The content is only the text "heic", so the kind follows from the name, and an extension in
    // capitals counts as well.
    EXPECT_EQ(feed[2].Kind, "image");
    EXPECT_EQ(toasts->shown.back(), "success: File from beta / notes (1).txt");
    EXPECT_EQ(toasts->shown.size(), 3u);
    EXPECT_TRUE(fake.notifications.shown().empty());
    EXPECT_EQ(fake.notifications.prompts(), 0);
    EXPECT_EQ(app->transferring(), nullptr);
    EXPECT_TRUE(fake.clipboard.writes().empty()) << "plain files stay off the clipboard";
}

TEST_F(Receiving, InTheBackgroundTheFirstNotificationAsksForThePermissionOnce)
{
    start("linux", [](shell::FakeShell& f) { f.env.setLifecycle(shell::Lifecycle::Background); });
    auto& beta = addPeer("beta");
    // A refusal is known only after the app has asked, which happens with the first notification,
    // so this is still false here and true at the end.
    EXPECT_FALSE(app->notifDenied());
    fake.notifications.setPermission("notifications", shell::PermissionState::Denied);
    sendToApp(beta, { memoryFile("a.txt", "a") });
    // Inactive counts as not in front too: b.txt is notified just as a.txt was in Background.
    fake.env.setLifecycle(shell::Lifecycle::Inactive);
    sendToApp(beta, { memoryFile("b.txt", "b") });
    const auto& shown = fake.notifications.shown();
    // Both notifications reach the shell although the permission is denied, so a refusal does not
    // hold back the later one.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Title, "File from beta");
    EXPECT_EQ(shown[0].Body, "a.txt");
    EXPECT_TRUE(shown[0].Silent);
    EXPECT_EQ(shown[0].ID.substr(0, 5), "file-");
    // The prefix takes five characters, and the other eight differ between the two files.
    EXPECT_EQ(shown[0].ID.size(), 13u);
    EXPECT_NE(shown[0].ID, shown[1].ID);
    EXPECT_EQ(fake.notifications.prompts(), 1);
    EXPECT_TRUE(app->notifDenied());
}

// The platform, and whether it is a desktop.
class ClipboardFileReceiving : public LinkedAppTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(ClipboardFileReceiving, GoesOntoTheClipboardOfADesktopOnly)
{
    start(GetParam());
    auto& beta = addPeer("beta");
    sendToApp(beta, { memoryFile("copied.txt", "on beta's clipboard", true) });
    ASSERT_EQ(app->feed().size(), 1u);
    EXPECT_EQ(app->feed()[0].Title, "copied.txt");
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "success: File from beta / copied.txt" });
    // Without a desktop the file is still stored, recorded and toasted; just the clipboard stays
    // untouched, and the rest of the test does not apply.
    if (!fake.env.isDesktop()) {
        EXPECT_TRUE(fake.clipboard.writes().empty());
        return;
    }
    EXPECT_EQ(fake.clipboard.files(), std::vector<std::string> { "file://" + app->feed()[0].Path });
    // The watcher takes it for the program's own.
    fake.timers.advance(650ms);
    // The order matters: the clock moves first to give the watcher time to look at the clipboard,
    // then the marker goes out, and the check that beta got no file back comes last.
    pushMarker(beta, "marker");
    EXPECT_TRUE(beta.probe->copy(beta.probe->files).empty());
}

// One desktop and one platform that is none, so that both branches of the test run.
INSTANTIATE_TEST_SUITE_P(Platforms, ClipboardFileReceiving, ::testing::Values("linux", "android"));

TEST_F(Receiving, AReceivedImageIsOnTheClipboardStoredAndRecorded)
{
    start();
    auto& beta = addPeer("beta");
    const zelvipipe::Bytes first = pngOf(30, 20);
    ASSERT_TRUE(beta.bus->PushClipImage(zelvipipe::CancelToken().withTimeout(5s), first, false, {}));
    // Waits for the feed entry and the clipboard write together, since the checks below read both.
    ASSERT_TRUE(waitUntil([&] { return !app->feed().empty() && fake.clipboard.writes().size() == 1; }));
    // The PNG goes onto the clipboard byte for byte, not encoded anew.
    EXPECT_EQ(fake.clipboard.image().PNG, first);
    // Refers into the feed, so it is read only before the next image adds an entry.
    const feedItem& cached = app->feed()[0];
    EXPECT_EQ(cached.Kind, "image");
    EXPECT_EQ(cached.Direction, "in");
    EXPECT_EQ(cached.Title, "Clipboard image (" + std::to_string(first.size()) + " B)");
    EXPECT_EQ(fs::path(cached.Path).parent_path(), dir / "alpha/clip-cache");
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "success: Image from beta" });

    // Saved to the receive folder when the user asked for it.
    app->updatePrefs([&](zelvi::prefs& p) {
        p.SaveClipImageToDownloads = true;
        p.ReceiveDir = dir / "in";
    });
    const zelvipipe::Bytes second = pngOf(31, 20);
    ASSERT_TRUE(beta.bus->PushClipImage(zelvipipe::CancelToken().withTimeout(5s), second, false, {}));
    ASSERT_TRUE(waitUntil([&] { return app->feed().size() == 2; }));
    EXPECT_EQ(fs::path(app->feed()[0].Path).parent_path(), dir / "in");
    EXPECT_TRUE(fs::path(app->feed()[0].Path).filename().string().starts_with("clipboard-"));
    // The full size is there as soon as the entry shows up, so the file has to be written before
    // it is recorded.
    EXPECT_EQ(fs::file_size(app->feed()[0].Path), second.size());
}

TEST_F(Receiving, ReceivedClipboardItemsAreNotifiedWithTheirPreviews)
{
    start("linux", [](shell::FakeShell& f) { f.env.setLifecycle(shell::Lifecycle::Background); });
    auto& beta = addPeer("beta");
    // The line break and the tab after "line one" become a single space in each preview, and the
    // hundred x make the text too long for all three of them.
    const std::string longText = "line one\n\tline two " + std::string(100, 'x');
    ASSERT_TRUE(beta.bus->PushClipText(zelvipipe::CancelToken().withTimeout(5s), longText, false, {}));
    ASSERT_TRUE(beta.bus->PushClipImage(zelvipipe::CancelToken().withTimeout(5s), pngOf(2, 2), false, {}));
    ASSERT_TRUE(waitUntil([&] { return fake.notifications.shown().size() == 2; }));
    const auto& text = fake.notifications.shown()[0];
    EXPECT_EQ(text.ID.substr(0, 5), "clip-");
    EXPECT_EQ(text.Title, "Text from beta");
    // "line one line two " is 18 characters, and 72 x make 90 before the ellipsis. The toast below
    // cuts at 18 + 26 = 44 and the feed title at 18 + 30 = 48.
    EXPECT_EQ(text.Body, "line one line two " + std::string(72, 'x') + "…");
    const auto& image = fake.notifications.shown()[1];
    EXPECT_EQ(image.ID.substr(0, 4), "img-");
    EXPECT_EQ(image.Title, "Image from beta");
    // The image came last and so is feed[0]; the text pushed before it has moved to feed[1].
    EXPECT_EQ(image.Body, app->feed()[0].Title);
    EXPECT_EQ(toasts->shown[0], "success: Text from beta / line one line two " + std::string(26, 'x') + "…");
    EXPECT_EQ(app->feed()[1].Title, "line one line two " + std::string(30, 'x') + "…");
}

} // namespace
