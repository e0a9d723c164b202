// The actions on feed entries, as the views call them by entry ID, on the fake shell: copying
// texts, images and files back to the clipboard (and what falls back to what), saving to the
// photo library, sharing, and opening the receive folder.
#include "app_test_support.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace zelvi;
using namespace zelvi::testing;

namespace {

// Runs the actions against a fake shell that records what reaches the clipboard, the files and the
// device. The entries are made up by each test, so no peer is needed.
class FeedActions : public ::testing::Test {
protected:
    void start(const std::string& platform)
    {
        fake.env.setPlatform(platform);
        fake.env.setVariable("ZELVI_OFFLINE", "1");
        fake.env.setDownloadsDir(dir / "Downloads");
        // A test may start more than once on the same shell. The old application is destroyed
        // before the new one is built, so the two never share the shell.
        app.reset();
        app = std::make_unique<ZelviApp>(fake.shell());
    }
    // Puts the entry into the feed and calls the action on it as the views do.
    void act(const char* action, feedItem item)
    {
        // entry() leaves the ID empty. Numbering them id1, id2 and so on lets the action find
        // exactly this entry.
        item.ID = "id" + std::to_string(++serial);
        app->prependFeed(item);
        // The method is looked up by name at run time. A misspelled name or a method that cannot
        // be invoked gives false, which the assertion catches.
        ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), action, Q_ARG(QString, QString::fromStdString(item.ID))));
    }
    std::vector<std::string> toastTitles() const
    {
        std::vector<std::string> out;
        for (const auto& t : app->toaster()->toasts())
            out.push_back(std::string(toastTypeName(t.Type)) + ": " + t.Title);
        return out;
    }
    static feedItem entry(std::string kind, std::string title, std::string path, std::string text = {})
    {
        // Filled by position, so this depends on the order of the fields in feedItem.
        return feedItem { "", std::move(kind), "in", "pi", std::move(title), std::move(text), std::move(path), 0, 1 };
    }

    zelvipipe::testing::TempDir dir;
    shell::FakeShell fake;
    // Declared after the shell and the directory, so it is destroyed while both still exist.
    std::unique_ptr<ZelviApp> app;
    int serial { 0 };
};

TEST_F(FeedActions, CopyPutsTextImagesAndFilesOnTheClipboard)
{
    start("android");
    std::ofstream(dir / "shot.PNG", std::ios::binary) << "png bytes";
    std::ofstream(dir / "notes.pdf") << "pdf";

    act("copyFeedItem", entry("text", "see you", "", "see you at 8"));
    act("copyFeedItem", entry("file", "shot.PNG", dir / "shot.PNG")); // an image by its name
    act("copyFeedItem", entry("image", "gone.png", dir / "gone.png")); // unreadable: copied as a file
    act("copyFeedItem", entry("file", "notes.pdf", dir / "notes.pdf"));
    act("copyFeedItem", entry("file", "nothing", "")); // no path: nothing
    // Five actions but four writes, as the entry without a path is skipped silently. The wait
    // allows for writes that finish after the action has returned.
    ASSERT_TRUE(waitUntil([&] { return fake.clipboard.writes().size() == 4; }));
    // The file named shot.PNG goes out as an image, so its extension counts whatever the case. The
    // missing gone.png becomes a file write, and its toast says so too.
    EXPECT_EQ(fake.clipboard.writes(),
        (std::vector<std::string> { "text:see you at 8", "image:png bytes", "files:1", "files:1" }));
    // Each write of files replaces the one before, so only the last, notes.pdf, is left.
    EXPECT_EQ(fake.clipboard.files(), std::vector<std::string> { "file://" + dir / "notes.pdf" });
    EXPECT_EQ(toastTitles(),
        (std::vector<std::string> {
            "success: Copied to clipboard", "success: Image copied", "success: File copied", "success: File copied" }));
    EXPECT_EQ(fake.device.haptics, (std::vector { 7, 7, 7, 7 }));

    // A file write that fails says so, without a haptic.
    fake.clipboard.setFileWriteError("no clipboard");
    act("copyFeedItem", entry("file", "notes.pdf", dir / "notes.pdf"));
    ASSERT_TRUE(waitUntil([&] { return toastTitles().back() == "error: Send failed, please try again"; }));
    EXPECT_EQ(fake.device.haptics.size(), 4u);

    // An ID no longer in the feed does nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "copyFeedItem", Q_ARG(QString, "gone")));
    // Still four: neither the failed write nor the unknown ID has added one.
    EXPECT_EQ(fake.clipboard.writes().size(), 4u);
}

TEST_F(FeedActions, SaveAndShareHandTheEntryToThePlatform)
{
    start("ios");
    act("saveFeedImageToPhotos", entry("image", "Beach.jpg", dir / "beach.jpg"));
    fake.files.photoSaveSucceeds = false;
    act("saveFeedImageToPhotos", entry("image", "Beach.jpg", dir / "beach.jpg"));
    act("saveFeedImageToPhotos", entry("image", "no path", ""));
    // Three calls but two saves: the entry without a path never reaches the photo library and
    // leaves no toast or haptic either.
    ASSERT_EQ(fake.files.savedPhotos.size(), 2u);
    EXPECT_EQ(fake.files.savedPhotos[0].Path, dir / "beach.jpg");
    EXPECT_EQ(fake.files.savedPhotos[0].Name, "Beach.jpg");
    // The type comes from the name, as beach.jpg is never created and has no content to look at.
    EXPECT_EQ(fake.files.savedPhotos[0].MIME, "image/jpeg");
    EXPECT_EQ(toastTitles(),
        (std::vector<std::string> { "success: Saved to Photos", "error: Send failed, please try again" }));
    EXPECT_EQ(fake.device.haptics, (std::vector { 7, 9 }));

    act("shareFeedItem", entry("text", "hello", "", "hello there"));
    act("shareFeedItem", entry("file", "Report.PDF", dir / "report.pdf"));
    act("shareFeedItem", entry("file", "nothing", ""));
    // A text is shared by its full content, not by its title "hello".
    EXPECT_EQ(fake.files.sharedTexts, std::vector<std::string> { "hello there" });
    ASSERT_EQ(fake.files.sharedFiles.size(), 1u);
    ASSERT_EQ(fake.files.sharedFiles[0].size(), 1u);
    EXPECT_EQ(fake.files.sharedFiles[0][0].Path, dir / "report.pdf");
    // The name is the entry's title, with its capitals, and not the last part of the path. The
    // type below is found from the extension in spite of them.
    EXPECT_EQ(fake.files.sharedFiles[0][0].Name, "Report.PDF");
    EXPECT_EQ(fake.files.sharedFiles[0][0].MIME, "application/pdf");
}

TEST_F(FeedActions, TheReceiveFolderIsMadeThenShownOnDesktopsAndOpenedElsewhere)
{
    for (const char* platform : { "linux", "android" }) {
        SCOPED_TRACE(platform);
        start(platform);
        // Removed in each round, so the second platform also has to make the folder and cannot
        // pass on what the first one left.
        std::filesystem::remove_all(dir / "Downloads");
        ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "openReceiveFolder"));
        struct stat st { };
        ASSERT_EQ(::stat((dir / "Downloads").c_str(), &st), 0);
        // The mode also holds the file type, so it is masked down to the permission bits before
        // the comparison.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    // Both rounds share one shell and its lists add up. One entry in each therefore means that
    // linux only revealed the folder and android only opened it.
    EXPECT_EQ(fake.files.revealed, std::vector<std::string> { dir / "Downloads" });
    EXPECT_EQ(fake.files.opened, std::vector<std::string> { dir / "Downloads" });
}

} // namespace
