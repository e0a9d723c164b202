// The clipboard watcher and paste-and-send on the fake shell, pushing to a Bus over loopback:
// what a copy sends and what it does not, echoes, secrets, the manual command's toasts, raw
// representations and repeated presses.
#include "clipboard_test_support.h"

#include "app/clipboard_sync.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Copies the characters unchanged, so escapes such as \xff in a literal arrive as those very
// bytes. A literal passed here ends at its first zero byte, because it becomes a std::string on
// the way.
zelvipipe::Bytes bytesOf(const std::string& s)
{
    return zelvipipe::Bytes(s.begin(), s.end());
}

// Binary mode keeps line endings as they are in the file. A file that cannot be opened reads as an
// empty string, so it shows up as a mismatch in the caller's comparison and not as an error here.
std::string fileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

using Watcher = LinkedAppTest;

// The first copy has spaces and a line feed around it and the second is its trimmed form, so the
// two count as the same text only if they are compared after trimming.
TEST_F(Watcher, ACopiedTextIsSentOnceAndACopyOfItAgainSendsNothing)
{
    start();
    auto& beta = addPeer("beta");
    fake.clipboard.userCopiesText("  see you at 8\n");
    ASSERT_TRUE(waitUntil([&] { return !texts(beta).empty(); }));
    EXPECT_EQ(texts(beta), std::vector<std::string> { "see you at 8" });
    // The feed needs a wait of its own: the peer can have the text before the application has
    // handled the outcome of its push.
    ASSERT_TRUE(waitUntil([&] { return !app->feed().empty(); }));
    EXPECT_EQ(app->feed()[0].Direction, "out");
    EXPECT_EQ(app->feed()[0].Text, "see you at 8");
    EXPECT_TRUE(toasts->shown.empty()) << "automatic pushes are quiet";

    fake.clipboard.userCopiesText("see you at 8");
    // The marker makes an absence testable. It goes out after anything the second copy would have
    // sent, so a repeat would stand between the two entries.
    pushMarker(beta, "marker");
    EXPECT_EQ(texts(beta), (std::vector<std::string> { "see you at 8", "marker" }));
}

// The setup function runs before the application is built, so its text is already on the clipboard
// when the watcher starts.
TEST_F(Watcher, WithoutChangeAnnouncementsThe650MsPollFindsTheCopyButNotWhatWasThereAtStart)
{
    start("linux", [](shell::FakeShell& f) {
        f.clipboard.setAnnouncesChanges(false);
        f.clipboard.userCopiesText("there before the start");
    });
    auto& beta = addPeer("beta");
    // This first poll meets the text from before the start. Were it sent, it would be the first
    // entry in the list compared at the end.
    fake.timers.advance(650ms);
    fake.clipboard.userCopiesText("copied later");
    // Draining queued work and threads first means that the empty list shows that nothing was
    // sent, not that something is still under way.
    finishWork();
    EXPECT_TRUE(texts(beta).empty()) << "no poll before the timer";
    // The second poll falls due at 650 + 650 = 1300 ms on the fake clock, and it is the first one
    // after the later copy.
    fake.timers.advance(650ms);
    ASSERT_TRUE(waitUntil([&] { return !texts(beta).empty(); }));
    EXPECT_EQ(texts(beta), std::vector<std::string> { "copied later" });
}

TEST_F(Watcher, AChangeIsReadAtOnceAndOneDuringAPollIsReadWhenThatEnds)
{
    start();
    auto& beta = addPeer("beta");
    // The injected clock never moves here: no poll of the timer runs.
    const int pollsBefore = app->clipboardSync().pollsRead();
    // Read within the change announcement itself, before any queued work or timer runs.
    fake.clipboard.userCopiesText("see you at 8");
    EXPECT_EQ(app->clipboardSync().pollsRead(), pollsBefore + 1);
    // A poll asks for files, then an image, then text, and goes on to the next only when the one
    // before gave nothing. This copy has text alone, so all three are asked for.
    EXPECT_EQ(fake.clipboard.reads(), (std::vector<std::string> { "files", "image", "text" }));
    ASSERT_TRUE(waitUntil([&] { return texts(beta).size() == 1; }));

    // The image's key is computed off the UI thread: the poll is still running when the next
    // copy comes, so that copy's own poll is refused, and the copy is read when the first ends.
    const zelvipipe::Bytes png = pngOf(640, 480);
    fake.clipboard.userCopiesImage(png);
    fake.clipboard.userCopiesText("on my way");
    // Counting from pollsBefore: the first text made it +1 and the image +2. The copy of "on my
    // way" leaves it at +2, because a refused poll is not counted.
    EXPECT_EQ(app->clipboardSync().pollsRead(), pollsBefore + 2) << "polls overlapped";
    ASSERT_TRUE(waitUntil([&] { return texts(beta).size() == 2; }));
    EXPECT_EQ(texts(beta), (std::vector<std::string> { "see you at 8", "on my way" }));
    // The third poll is the one made after the image's poll ended, and it is what picked up "on my
    // way" without any timer.
    EXPECT_EQ(app->clipboardSync().pollsRead(), pollsBefore + 3);
}

TEST_F(Watcher, CopiedFilesAreSentUnlessTooLargeAndHideTheImageAndText)
{
    start();
    auto& beta = addPeer("beta");
    const std::string big = dir / "big.bin";
    std::ofstream(big).close();
    // Extends the empty file to 30,000,000 bytes without the test having to write them. The stream
    // above is closed first, so nothing is still holding the file open for writing.
    fs::resize_file(big, 30'000'000);
    fake.clipboard.userCopiesText("a caption");
    // The caption goes out alone first, so the checks below start from a peer that has exactly one
    // text and no image or file.
    ASSERT_TRUE(waitUntil([&] { return texts(beta).size() == 1; }));
    // One copy that offers the files, an image of them and the caption.
    fake.clipboard.userCopiesFiles({ "file://" + big }, pngOf(4, 4));
    pushMarker(beta, "marker");
    // A copy that offers files is treated as files even when none of them can be sent: the peer
    // gets neither the image nor the caption in place of the large file.
    EXPECT_EQ(texts(beta), (std::vector<std::string> { "a caption", "marker" }));
    EXPECT_TRUE(beta.probe->copy(beta.probe->images).empty());
    EXPECT_TRUE(beta.probe->copy(beta.probe->files).empty());

    const std::string small = dir / "notes.txt";
    std::ofstream(small) << "small enough";
    // Of the three URLs, one is small enough, one is the large file and one is a directory. The
    // last two are left out one by one and do not hold back the first, so exactly one file
    // arrives.
    fake.clipboard.userCopiesFiles({ "file://" + small, "file://" + big, "file://" + dir.path() });
    ASSERT_TRUE(waitUntil([&] { return !beta.probe->copy(beta.probe->files).empty(); }));
    const auto files = beta.probe->copy(beta.probe->files);
    // Stops the test here if the count is off, since the next lines index the first element.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, "notes.txt");
    EXPECT_TRUE(files[0].Clipboard);
}

TEST_F(Watcher, AnImageIsSentRatherThanTheTextBesideItAndCachedForTheFeed)
{
    start();
    auto& beta = addPeer("beta");
    fake.clipboard.userCopiesText("caption");
    ASSERT_TRUE(waitUntil([&] { return texts(beta).size() == 1; }));
    const zelvipipe::Bytes png = pngOf(64, 48);
    fake.clipboard.userCopiesImage(png); // the text stays beside it
    // The probe is read right below without another wait, so this relies on the feed entry being
    // made once the image has been delivered.
    ASSERT_TRUE(waitUntil([&] { return app->feed().size() == 2; }));
    EXPECT_EQ(beta.probe->copy(beta.probe->images), std::vector<zelvipipe::Bytes> { png });
    // New entries go to the front of the feed, so the image is at index 0 and the caption has
    // moved to index 1.
    const feedItem& sent = app->feed()[0];
    EXPECT_EQ(sent.Kind, "image");
    EXPECT_EQ(sent.Direction, "out");
    EXPECT_EQ(sent.PeerAlias, "beta");
    EXPECT_EQ(sent.Title, "Clipboard image (" + std::to_string(png.size()) + " B)");
    EXPECT_EQ(sent.Size, static_cast<std::int64_t>(png.size()));
    // Only the folder is compared, not the file's name. It lies under the data directory that
    // start() sets, which is "alpha" in the temporary directory.
    EXPECT_EQ(fs::path(sent.Path).parent_path(), dir / "alpha/clip-cache");
    // The cached copy has to match the PNG byte for byte, just as the peer received it, so it is
    // not encoded again.
    EXPECT_EQ(fileText(sent.Path), std::string(png.begin(), png.end()));
    EXPECT_EQ(texts(beta), std::vector<std::string> { "caption" });
}

TEST_F(Watcher, AnUnreadableImageLeavesTheText)
{
    start();
    auto& beta = addPeer("beta");
    // A copy of a text beside an image that cannot be read, found by the timer's poll.
    fake.clipboard.setAnnouncesChanges(false);
    // With announcements off, the text and the image error are both in place before anything is
    // read. Otherwise the text would be read within this call, before the error is set.
    fake.clipboard.userCopiesText("the text");
    fake.clipboard.setImageError("too large");
    fake.timers.advance(650ms);
    ASSERT_TRUE(waitUntil([&] { return !texts(beta).empty(); }));
    EXPECT_EQ(texts(beta), std::vector<std::string> { "the text" });
    // The image was asked for and failed, and the poll still went on to the text.
    EXPECT_EQ(fake.clipboard.reads(), (std::vector<std::string> { "files", "image", "text" }));
}

TEST_F(Watcher, AReceivedTextIsOnTheClipboardInTheFeedAndNeverSentBack)
{
    start();
    auto& beta = addPeer("beta");
    // The peer pushes this time, with a limit of five seconds, so a stuck transfer fails the test
    // and does not hang it.
    ASSERT_TRUE(beta.bus->PushClipText(zelvipipe::CancelToken().withTimeout(5s), "from beta", false, {}));
    ASSERT_TRUE(waitUntil([&] { return !app->feed().empty(); }));
    EXPECT_EQ(fake.clipboard.writes(), std::vector<std::string> { "text:from beta" });
    EXPECT_EQ(app->feed()[0].Direction, "in");
    EXPECT_EQ(app->feed()[0].PeerAlias, "beta");
    EXPECT_EQ(app->feed()[0].Text, "from beta");
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "success: Text from beta / from beta" });
    EXPECT_TRUE(fake.notifications.shown().empty()) << "the window is active";
    // Six periods are 3.9 s on the fake clock. Each poll finds the text that the application
    // itself put on the clipboard and must know it as received, or it would bounce back to the
    // peer.
    for (int i = 0; i < 6; ++i)
        fake.timers.advance(650ms);
    pushMarker(beta, "marker");
    EXPECT_EQ(texts(beta), std::vector<std::string> { "marker" });
}

TEST_F(Watcher, OnIosNothingIsPushedByItselfButTheCommandWorks)
{
    start("ios");
    auto& beta = addPeer("beta");
    fake.clipboard.userCopiesText("from the phone");
    // Two seconds would cover three polls of 650 ms (1950 ms), so a running watcher would have had
    // its chance.
    fake.timers.advance(2s);
    finishWork();
    EXPECT_TRUE(texts(beta).empty());
    app->manualPushClipboard();
    ASSERT_TRUE(waitUntil([&] { return !texts(beta).empty(); }));
    EXPECT_EQ(texts(beta), std::vector<std::string> { "from the phone" });
    ASSERT_TRUE(waitUntil([&] { return !toasts->shown.empty(); }));
    // A push by hand reports its success, unlike the automatic ones, which stay quiet.
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "success: Sent to beta" });
}

TEST_F(Watcher, TheCommandWarnsWithoutAPeerAndSaysWhenTheClipboardIsEmpty)
{
    start("android");
    fake.clipboard.userCopiesText("unread");
    app->manualPushClipboard();
    // The peer is looked for before the clipboard: although a text is there, the command ends with
    // the warning and the list of reads stays empty.
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "warning: Waiting for a nearby device" });
    EXPECT_EQ(fake.device.haptics, std::vector<int> { 8 });
    EXPECT_TRUE(fake.clipboard.reads().empty());

    addPeer("beta");
    // Nothing is left of this text after trimming, so it counts as an empty clipboard although it
    // holds three characters.
    fake.clipboard.userCopiesText(" \n ");
    // The watcher may have read the clipboard on the copy above. Its reads are counted here so
    // that only those of the command are compared below.
    const size_t readByTheWatcher = fake.clipboard.reads().size();
    app->manualPushClipboard();
    EXPECT_EQ(toasts->shown.back(), "info: Clipboard is empty");
    // The command asks for one thing more than a poll does: the raw items, after the files and the
    // image and before the text.
    EXPECT_EQ(std::vector<std::string>(
                  fake.clipboard.reads().begin() + static_cast<long>(readByTheWatcher), fake.clipboard.reads().end()),
        (std::vector<std::string> { "files", "image", "items", "text" }));
}

TEST_F(Watcher, TheCommandSendsARawJpegAsItIs)
{
    start();
    auto& beta = addPeer("beta");
    // With automatic pushes off, whatever reaches the peer comes from the command alone.
    app->updatePrefs([](zelvi::prefs& p) { p.AutoClipboard = false; });
    const zelvipipe::Bytes jpeg = bytesOf("\xff\xd8\xff\xe0 not decoded on the way");
    // One item with two representations. The image wins although the text is listed first, and its
    // type is recognised despite the capitals and the spaces around it.
    fake.clipboard.setItems({ { { "text/plain", bytesOf("a caption") }, { " Image/JPEG ", jpeg } } });
    app->manualPushClipboard();
    ASSERT_TRUE(waitUntil([&] { return !beta.probe->copy(beta.probe->images).empty(); }));
    // Most of these bytes are plain words that no decoder could turn into a picture, so equality
    // here means that they were passed on untouched.
    EXPECT_EQ(beta.probe->copy(beta.probe->images), std::vector<zelvipipe::Bytes> { jpeg });
    ASSERT_TRUE(waitUntil([&] { return !toasts->shown.empty(); }));
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "success: Sent to beta" });
    EXPECT_TRUE(texts(beta).empty());
}

TEST_F(Watcher, TheCommandSendsOnlyTheUrlsOfAUrlList)
{
    start();
    auto& beta = addPeer("beta");
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b.txt") << "b";
    // In a URL list, lines starting with # are comments. Once the carriage returns, outer spaces
    // and blank lines are gone, a.txt and b.txt remain; c.txt is commented out and is never
    // created.
    const std::string list = "# copied by a file manager\r\n\n  file://" + dir / "a.txt" + "\r\n#file://"
        + dir / "c.txt" + "\n file://" + dir / "b.txt" + "  \n";
    fake.clipboard.setItems({ { { "text/uri-list", bytesOf(list) } } });
    app->manualPushClipboard();
    ASSERT_TRUE(waitUntil([&] { return beta.probe->copy(beta.probe->files).size() == 2; }));
    std::vector<std::string> names;
    for (const auto& f : beta.probe->copy(beta.probe->files))
        names.push_back(f.Name);
    // Sorted first, so the test does not depend on the order in which the files arrive.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "a.txt", "b.txt" }));
}

TEST_F(Watcher, TwoPressesWithin1800MsSendOnce)
{
    start();
    auto& beta = addPeer("beta");
    app->updatePrefs([](zelvi::prefs& p) { p.AutoClipboard = false; });
    fake.clipboard.userCopiesText("pressed twice");
    // Counted in the feed: the peer's own filter drops a repeat within 1.8 s of its clock.
    const auto sent = [&] {
        return std::count_if(
            app->feed().begin(), app->feed().end(), [](const feedItem& i) { return i.Text == "pressed twice"; });
    };
    app->manualPushClipboard();
    fake.timers.advance(1s);
    // This press comes 1000 ms after the first, within the 1800 ms, and is dropped.
    app->manualPushClipboard();
    pushMarker(beta, "marker");
    EXPECT_EQ(texts(beta), (std::vector<std::string> { "pressed twice", "marker" }));
    EXPECT_EQ(sent(), 1);
    // The clock is now at exactly 1800 ms after the first press, where the next one counts again.
    // The dropped press did not restart the interval: measured from that one, only 800 ms have
    // passed.
    fake.timers.advance(800ms);
    app->manualPushClipboard();
    ASSERT_TRUE(waitUntil([&] { return sent() == 2; }));
}

TEST_F(Watcher, APasswordManagersSecretIsSentOnlyByHandAndNeverRecorded)
{
    start();
    auto& beta = addPeer("beta");
    fake.clipboard.userCopiesSecretText("hunter2");
    // The secret gets two chances to leak, the announcement of the copy and then a poll of the
    // timer, before the marker is pushed.
    fake.timers.advance(650ms);
    pushMarker(beta, "marker");
    EXPECT_EQ(texts(beta), std::vector<std::string> { "marker" });

    // The same clipboard content is now sent because the user asked for it; the secret mark holds
    // back automatic pushes only.
    app->manualPushClipboard();
    ASSERT_TRUE(waitUntil([&] { return texts(beta).size() == 2; }));
    EXPECT_EQ(texts(beta).back(), "hunter2");
    ASSERT_TRUE(waitUntil([&] { return toasts->shown.size() == 1; }));
    EXPECT_EQ(toasts->shown, std::vector<std::string> { "success: Sent to beta" });
    // A feed entry for the secret could still be waiting to be handled. Finishing the work first
    // gives it time to show up before the feed is searched.
    finishWork();
    for (const auto& item : app->feed())
        EXPECT_EQ(item.Text.find("hunter2"), std::string::npos) << item.Title;
    EXPECT_EQ(app->feed().size(), 1u); // the marker
    // Neither in the stored feed.
    ASSERT_TRUE(waitUntil([&] { return stored(fake).feed && stored(fake).feed->find("marker") != std::string::npos; }));
    // The wait above has seen the marker in the stored feed, so this searches one that was really
    // written, and the optional is known to hold a value.
    EXPECT_EQ(stored(fake).feed->find("hunter2"), std::string::npos);
}

TEST_F(Watcher, ASecretImageIsSentByHandButNeitherCachedNorRecorded)
{
    start();
    auto& beta = addPeer("beta");
    app->updatePrefs([](zelvi::prefs& p) { p.AutoClipboard = false; });
    const zelvipipe::Bytes png = pngOf(8, 8);
    // The image is handed over directly and not read from the fake clipboard. Shared ownership
    // keeps the bytes alive for as long as the push holds on to them.
    app->clipboardSync().pushClipboardImageNow(std::make_shared<const zelvipipe::Bytes>(png), true, false, true);
    ASSERT_TRUE(waitUntil([&] { return !beta.probe->copy(beta.probe->images).empty(); }));
    finishWork();
    EXPECT_TRUE(app->feed().empty());
    // Passes when the cache folder is missing or is there but empty. The existence test has to
    // come first, since is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(dir / "alpha/clip-cache") && !fs::is_empty(dir / "alpha/clip-cache"));
}

} // namespace
