// The recent feed: the placeholder, each kind of row with its icon, meta line and actions on a
// desktop and on a phone, the actions reaching the shell, the relative times' refresh, and a row
// dragged out of the window as its file.
#include "surface_test.h"

#include "ui/feed_rows.h"
#include "ui/file_drag.h"

#include <QDropEvent>
#include <QMimeData>
#include <QQuickWindow>
#include <QTimer>

#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

TEST_F(SurfaceTest, EmptyFeedShowsItsHintForTheDevice)
{
    // Each platform gets its own start, with no entries added, so the placeholder must be shown in
    // place of the list.
    for (const char* platform : { "linux", "android" }) {
        start({ .platform = platform });
        EXPECT_TRUE(shown("feed-empty"));
        EXPECT_FALSE(shown("feed-list"));
        EXPECT_EQ(text("recent-title"), "Recent");
        // The hint is found by position: it has to stay the first child of the placeholder.
        const auto* hint = item("feed-empty")->childItems().first();
        EXPECT_EQ(hint->property("text").toString().toStdString(),
            std::string(platform) == "linux" ? "Copy text or screenshots to sync, or drop files to send"
                                             : "Pick photos or files, or tap Paste & Send to share nearby");
    }
}

TEST_F(SurfaceTest, RowsShowTheirKindWhereAndWhenAndTheDevicesActions)
{
    struct Case {
        const char* platform;
        feedItem entry;
        const char* icon;
        const char* arrow;
        const char* meta;
        // A prefix joined to the entry's ID gives the element's full name: "act-copy-" and "t1"
        // make "act-copy-t1".
        std::vector<std::string> actions; // element id prefixes, in order
    };
    // The last argument is the entry's age in seconds, so 120 reads "2m ago" and 0 reads "Just
    // now". The one before it is the size in bytes: 2 * 1024 * 1024 reads "2.0 MB", and 0 leaves
    // the size out of the meta line. This local also hides the fixture's text() helper within the
    // test.
    const auto text = sampleEntry("t1", "text", "in", "alpha", "see you at 8", "", 0, 120);
    const auto file = sampleEntry("f1", "file", "out", "alpha", "report.pdf", "/d/report.pdf", 2 * 1024 * 1024, 120);
    const auto image = sampleEntry("i1", "image", "in", "alpha", "IMG_1.jpg", "/d/IMG_1.jpg", 0, 0);
    // A file entry with an empty path: there is nothing to copy or reveal, so its row must offer
    // no actions.
    const auto bare = sampleEntry("b1", "file", "in", "alpha", "gone.bin", "", 0, 0);
    const Case cases[] = {
        { "linux", text, "clipboard-check", "arrow-down-left", "From alpha · 2m ago", { "act-copy-" } },
        { "linux", file, "file", "arrow-up-right", "To alpha · 2.0 MB · 2m ago", { "act-copy-file-", "act-reveal-" } },
        { "linux", image, "image", "arrow-down-left", "From alpha · Just now", { "act-copy-img-", "act-reveal-" } },
        { "linux", bare, "file", "arrow-down-left", "From alpha · Just now", {} },
        { "android", text, "clipboard-check", "arrow-down-left", "alpha · 2m ago", { "act-copy-" } },
        { "android", file, "file", "arrow-up-right", "alpha · 2.0 MB · 2m ago", { "act-share-", "act-open-" } },
        { "android", image, "image", "arrow-down-left", "alpha · Just now",
            { "act-copy-img-", "act-save-photo-", "act-share-" } },
    };
    // Every action named in the cases above. A new one has to be added here too, or the loop below
    // will not notice it on a row where it does not belong.
    const std::vector<std::string> allActions = { "act-copy-", "act-copy-img-", "act-copy-file-", "act-save-photo-",
        "act-share-", "act-reveal-", "act-open-" };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << " " << c.entry.Title);
        // The same narrow size on both platforms, so the differences between rows come from the
        // platform and not from the width.
        start({ .platform = c.platform, .size = { 430, 700 } });
        app().prependFeed(c.entry);
        auto* row = item("feed-" + c.entry.ID);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(findItem(row, "feed-title")->property("text").toString().toStdString(), c.entry.Title);
        EXPECT_EQ(findItem(row, "feed-meta")->property("text").toString().toStdString(), c.meta);
        EXPECT_EQ(findItem(row, "feed-icon")->property("name").toString().toStdString(), c.icon);
        EXPECT_EQ(findItem(row, "feed-arrow")->property("name").toString().toStdString(), c.arrow);
        // Rows have a one point outline on the desktop and none on the phone.
        EXPECT_EQ(row->property("border").value<QObject*>()->property("width").toInt(),
            std::string(c.platform) == "linux" ? 1 : 0);

        double left = 0;
        for (const auto& prefix : allActions) {
            const auto wanted = std::find(c.actions.begin(), c.actions.end(), prefix) != c.actions.end();
            auto* action = findItem(row, QString::fromStdString(prefix + c.entry.ID));
            // An action that was never created and one that exists but is hidden both count as not
            // offered.
            EXPECT_EQ(action && action->isVisible(), wanted) << prefix;
        }
        for (const auto& prefix : c.actions) {
            auto* action = findItem(row, QString::fromStdString(prefix + c.entry.ID));
            ASSERT_NE(action, nullptr) << prefix;
            // Scene positions must grow strictly from one action to the next, so the order in the
            // case is the order from left to right.
            EXPECT_GT(action->mapToScene({}).x(), left) << prefix << " in order";
            left = action->mapToScene({}).x();
            // The accessible name tells a screen reader what the action does, so none may be
            // empty.
            EXPECT_FALSE(accessibleName(action).isEmpty()) << prefix;
        }
    }
}

TEST_F(SurfaceTest, RowActionsReachTheShellWithTheRowsEntry)
{
    // The fake shell records the calls it gets. Each click is therefore checked by the path that
    // arrives there, which shows that the row passed on its own entry.
    start();
    app().prependFeed(sampleEntry("f1", "file", "in", "alpha", "report.pdf", "/d/report.pdf", 10, 0));
    click("act-reveal-f1");
    EXPECT_EQ(fake().files.revealed, std::vector<std::string> { "/d/report.pdf" });

    // Started again as a phone, because open, share and save photo are not offered on the desktop
    // rows. The feed is filled again for the new start.
    start({ .platform = "android", .size = { 390, 844 } });
    app().prependFeed(sampleEntry("f1", "file", "in", "alpha", "report.pdf", "/d/report.pdf", 10, 0));
    app().prependFeed(sampleEntry("i1", "image", "in", "alpha", "IMG_1.jpg", "/d/IMG_1.jpg", 10, 0));
    click("act-open-f1");
    EXPECT_EQ(fake().files.opened, std::vector<std::string> { "/d/report.pdf" });
    click("act-share-f1");
    // Asserted, not just expected, because the next line indexes into the list. Each share is
    // recorded as a list of files, hence the two indexes.
    ASSERT_EQ(fake().files.sharedFiles.size(), 1u);
    EXPECT_EQ(fake().files.sharedFiles[0][0].Path, "/d/report.pdf");
    click("act-save-photo-i1");
    ASSERT_EQ(fake().files.savedPhotos.size(), 1u);
    EXPECT_EQ(fake().files.savedPhotos[0].Path, "/d/IMG_1.jpg");
}

TEST(FeedRows, RelativeTimesAreRefreshedWhenTheFirstOfThemChanges)
{
    struct Case {
        std::vector<std::int64_t> ago; // seconds before now
        std::int64_t next; // seconds after now, 0 for never
    };
    // The wait is the distance to the next change of the label. At 125 s the third minute starts
    // at 180, so 55. At 2 h 10 min, 7800 s, the third hour starts at 10800, so 3000. At 82810 s
    // the date takes over at 86400, so 3590. Thirty seconds in the future need 30 + 60 = 90. With
    // several rows the smallest wait wins, and dates add none.
    const Case cases[] = {
        { {}, 0 }, { { 20 }, 40 }, // "Just now" until a minute has passed
        { { -30 }, 90 }, // a time in the future stays "Just now" a minute past it
        { { 125 }, 55 }, // "2m ago" until the third minute
        { { 2 * 3600 + 600 }, 3000 }, // "2h ago" until the third hour
        { { 23 * 3600 + 10 }, 3590 }, // then the date
        { { 3 * 86400 }, 0 }, // a date stays
        { { 3 * 86400, 125, 20 }, 40 }, // the soonest
    };
    // A fixed time handed in by the test, so the result does not depend on the clock.
    const std::int64_t now = 1'700'000'000;
    for (const auto& c : cases) {
        FeedModel feed;
        std::vector<feedItem> items;
        for (auto ago : c.ago)
            items.push_back(feedItem { .ID = "x", .Kind = "file", .At = now - ago });
        feed.setItems(items);
        FeedRows rows;
        rows.setSourceModel(&feed);
        const auto next = rows.nextTimeChange(now);
        // nextTimeChange returns an absolute time, or 0 when no label will change again. The 0 is
        // kept as it is, since subtracting now would turn it into a large negative number.
        EXPECT_EQ(next == 0 ? 0 : next - now, c.next) << testing::PrintToString(c.ago);
    }
}

TEST(FileDragData, IsTheFileAsAUriList)
{
    // The caller owns the returned data, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(FileDrag::mimeDataFor("/home/me/Downloads/a b#1.pdf"));
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    // The space and the # must be escaped; a bare # would start a URL fragment and cut the name to
    // "a b". Each line of a uri-list ends in CRLF.
    EXPECT_EQ(data->data("text/uri-list").toStdString(), "file:///home/me/Downloads/a%20b%231.pdf\r\n");
    // Read back as a URL, the escaped form must give the original path again.
    EXPECT_EQ(data->urls(), QList<QUrl> { QUrl::fromLocalFile("/home/me/Downloads/a b#1.pdf") });
}

} // namespace
} // namespace zelvi::test
