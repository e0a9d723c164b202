// The guarded local clipboard writes on the fake shell: the guard hears of each write with the
// count that the write caused, and writes land in the order they were asked for, also when an
// image's key is still being computed.
#include "app_test_support.h"

#include "zelvipipe/clipkey.h"

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;

namespace {

class LocalClipboardTest : public ::testing::Test {
protected:
    LocalClipboardTest()
    {
        fake.env.setVariable("ZELVI_OFFLINE", "1");
        // The polls here are the test's own: none runs on a change by itself.
        fake.clipboard.setAnnouncesChanges(false);
    }
    // What a poll started now makes of the clipboard holding `key`.
    bool pollWouldPush(const std::string& key)
    {
        auto ticket = app->clip().TryBeginRead();
        if (!ticket.ok)
            return false;
        bool push = app->clip().ShouldInspectChangeCount(ticket.epoch, fake.clipboard.count())
            && app->clip().ClaimAutoOutbound(ticket.epoch, key);
        app->clip().EndRead();
        return push;
    }

    shell::FakeShell fake;
    std::unique_ptr<ZelviApp> app = std::make_unique<ZelviApp>(fake.shell());
};

TEST_F(LocalClipboardTest, TheGuardTakesEachWriteForTheProgramsOwn)
{
    ASSERT_FALSE(pollWouldPush("seed"));
    app->writeLocalClipboardText("see you at 8");
    EXPECT_EQ(fake.clipboard.writes(), std::vector<std::string> { "text:see you at 8" });
    EXPECT_FALSE(pollWouldPush(zelvipipe::CanonicalTextKey("see you at 8")));
    fake.clipboard.userCopiesText("the user's own");
    EXPECT_TRUE(pollWouldPush(zelvipipe::CanonicalTextKey("the user's own")));

    std::string result = "unset";
    app->writeLocalClipboardFiles({ "/srv/a.txt" }, [&](std::string error) {
        result = error;
        // The guard heard of the write's end before the caller does.
        EXPECT_TRUE(app->clip().TryBeginRead().ok);
        app->clip().EndRead();
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(fake.clipboard.files(), std::vector<std::string> { "file:///srv/a.txt" });

    // With an unreadable count the write keeps polls away for its 1.5 s window.
    fake.clipboard.setUnreadableCount(true);
    app->writeLocalClipboardText("later");
    EXPECT_FALSE(app->clip().TryBeginRead().ok);
    fake.timers.advance(1600ms);
    EXPECT_TRUE(app->clip().TryBeginRead().ok);
    app->clip().EndRead();
}

TEST_F(LocalClipboardTest, WritesLandInTheOrderAskedWhileAnImageIsKeyed)
{
    const zelvipipe::Bytes png = pngOf(800, 600);
    app->writeLocalClipboardImage(png);
    app->writeLocalClipboardText("after the image");
    EXPECT_TRUE(fake.clipboard.writes().empty()) << "nothing overtakes the image";
    ASSERT_TRUE(waitUntil([&] { return fake.clipboard.writes().size() == 2; }));
    EXPECT_EQ(fake.clipboard.writes()[0].substr(0, 6), "image:");
    EXPECT_EQ(fake.clipboard.writes()[1], "text:after the image");
    EXPECT_EQ(fake.clipboard.text(), "after the image");
    // Both are the program's own.
    EXPECT_FALSE(pollWouldPush(zelvipipe::CanonicalImageKey(png)));
    EXPECT_FALSE(pollWouldPush(zelvipipe::CanonicalTextKey("after the image")));
}

} // namespace
