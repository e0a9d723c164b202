// The progress record without a link (received files' progress on the fake shell's clock), the
// rate over the last second, and the messages for send errors.
#include "app_test_support.h"

#include "app/send_errors.h"
#include "app/transfer_rate.h"
#include "locales/catalog_scope.h"

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;
using zelvipipe::TransferProgress;

namespace {

// Drives the app by calling onProgress directly, so that no peer and no real time are involved;
// what the bar would show is read back through transferring().
class ReceiveProgress : public ::testing::Test {
protected:
    ReceiveProgress()
    {
        // Set before the app is built on this shell, so that the variable is already there when
        // the constructor runs.
        fake.env.setVariable("ZELVI_OFFLINE", "1");
        app = std::make_unique<ZelviApp>(fake.shell());
    }
    void report(std::int64_t bytes, std::int64_t total, bool done = false, std::string name = "pi/photos/beach.jpg")
    {
        app->onProgress(TransferProgress { "pi", std::move(name), "in", bytes, total, done });
    }
    // Declared before app and so destroyed after it, because the app is built on this shell.
    shell::FakeShell fake;
    std::unique_ptr<ZelviApp> app;
};

TEST_F(ReceiveProgress, PercentIsTruncatedAndTheEndOfTheFileClearsTheBar)
{
    struct Case {
        std::int64_t bytes, total;
        int percent;
    };
    // Fractions are cut off: 2 of 3 is 66.6 and gives 66, and 999 of 1000 stays at 99. A total of
    // 0 or -1 gives 0 instead of a division, and 7 of 5 would be 140 but is held at 100.
    for (const Case c : { Case { 1, 3, 33 }, Case { 0, 0, 0 }, Case { 5, -1, 0 }, Case { 2, 3, 66 },
             Case { 999, 1000, 99 }, Case { 7, 5, 100 } }) {
        SCOPED_TRACE(c.bytes);
        report(c.bytes, c.total);
        auto r = app->transferring();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Percent, c.percent);
        // The name is the last part of "pi/photos/beach.jpg".
        EXPECT_EQ(r->Name, "beach.jpg");
        EXPECT_FALSE(r->Outgoing);
        // Index and Total stay 0 for a received file, which has no place in a batch of sends.
        EXPECT_EQ(r->Index, 0);
        EXPECT_EQ(r->Total, 0);
    }
    // The done flag clears the bar, not the byte count: the case of 7 of 5 above stood at 100
    // percent and was still shown.
    report(3, 3, true);
    EXPECT_EQ(app->transferring(), nullptr);
    // Reports of sends that no batch of this application is running are not shown.
    app->onProgress(TransferProgress { "pi", "x.bin", "out", 1, 2, false });
    EXPECT_EQ(app->transferring(), nullptr);
}

TEST_F(ReceiveProgress, RateAndTimeLeftFollowTheLastSecond)
{
    constexpr std::int64_t kMB = 1 << 20;
    report(0, 20 * kMB);
    EXPECT_EQ(app->transferring()->Detail, ""); // no rate yet
    EXPECT_EQ(app->transferring()->SecondsLeft, -1);
    // Only the fake clock moves, so the intervals are exact and the rates can be compared as exact
    // doubles.
    fake.timers.advance(500ms);
    report(5 * kMB, 20 * kMB);
    fake.timers.advance(500ms);
    report(10 * kMB, 20 * kMB);
    auto r = app->transferring();
    // 10 MB came in over the two half seconds, which is 10 MB/s, and the 10 MB still to come take
    // 1 s at that rate.
    EXPECT_DOUBLE_EQ(r->BytesPerSecond, 10.0 * kMB);
    EXPECT_EQ(r->SecondsLeft, 1);
    EXPECT_EQ(r->BytesDone, 10 * kMB);
    EXPECT_EQ(r->BytesTotal, 20 * kMB);
    EXPECT_EQ(r->Detail, "10.0 MB/s \u00B7 1 s left");

    // The link slows down: within a second the rate says so.
    fake.timers.advance(1000ms);
    report(11 * kMB, 20 * kMB);
    // Only the last second counts: from 10 to 11 MB in 1 s is 1 MB/s, where an average since the
    // start would say 5.5. The 9 MB left then take 9 s.
    EXPECT_DOUBLE_EQ(app->transferring()->BytesPerSecond, 1.0 * kMB);
    EXPECT_EQ(app->transferring()->Detail, "1.0 MB/s \u00B7 9 s left");

    // Another file starts its own count.
    report(0, 4 * kMB, false, "pi/next.bin");
    EXPECT_EQ(app->transferring()->Detail, "");
}

TEST(TransferRate, NeedsAQuarterSecondAndRoundsTheTimeLeftUp)
{
    using C = TransferRate::Clock;
    TransferRate rate;
    const C::time_point t0 {};
    rate.add(t0, 0);
    rate.add(t0 + 200ms, 1000);
    // The samples span just 200 ms, too short for a rate.
    EXPECT_FALSE(rate.bytesPerSecond());
    rate.add(t0 + 400ms, 3000);
    ASSERT_TRUE(rate.bytesPerSecond());
    // 3000 bytes in 0.4 s are 7500 bytes a second.
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 7500.0);
    // 7501 bytes are left, a byte more than one second's worth, so the result is 2 and not 1.
    EXPECT_EQ(secondsLeft(3000, 10501, 7500.0), 2);
    EXPECT_EQ(secondsLeft(3000, 3000, 7500.0), 0);
    EXPECT_FALSE(secondsLeft(3000, 10000, std::nullopt));
    // A rate of zero gives no time at all, as does a missing rate, so nothing is divided by it.
    EXPECT_FALSE(secondsLeft(3000, 10000, 0.0));
    EXPECT_FALSE(secondsLeft(0, 0, 7500.0)); // unknown size
    rate.add(t0 + 300ms, 4000); // an earlier time: another transfer
    // Going back in time drops the earlier samples, and the one that remains has no span to
    // measure.
    EXPECT_FALSE(rate.bytesPerSecond());
}

TEST(TransferRate, ReadsAsRateAndTimeLeftInEachLanguage)
{
    BasicCatalogScope en("en");
    BasicCatalogScope zh("zh-CN");
    const double rate = 12.4 * (1 << 20);
    EXPECT_EQ(formatRateDetail(en, rate, 8), "12.4 MB/s \u00B7 8 s left");
    EXPECT_EQ(formatRateDetail(en, rate, 59), "12.4 MB/s \u00B7 59 s left");
    // 59 s is still told in seconds, but 150 s are two and a half minutes and read as 3.
    EXPECT_EQ(formatRateDetail(en, rate, 150), "12.4 MB/s \u00B7 3 min left");
    // Without a time left the text ends after the rate, with no separator. Without a rate, as in
    // the next check, there is no text even though a time is given.
    EXPECT_EQ(formatRateDetail(en, 512.0, std::nullopt), "512 B/s");
    EXPECT_EQ(formatRateDetail(en, std::nullopt, 8), "");
    EXPECT_EQ(formatRateDetail(zh, rate, 8), "12.4 MB/s \u00B7 剩余 8 秒");
    EXPECT_EQ(formatRateDetail(zh, rate, 150), "12.4 MB/s \u00B7 剩余 3 分钟");
}

TEST(FriendlySendError, MapsEachKindAndWordingToItsMessage)
{
    using zelvipipe::Error;
    BasicCatalogScope en("en");
    struct Case {
        std::optional<Error> error;
        const char* text;
    };
    // Covers errors of a known kind, bare and wrapped, and errors that are recognised by their
    // wording in upper or lower case. The last case begins like the paused one but has another
    // reason, so the shared beginning must not decide; it gets the general message.
    const std::vector<Case> cases {
        { std::nullopt, "" },
        { zelvipipe::errCanceled(), "Transfer canceled" },
        { Error::wrap("zelvipipe: send: operation canceled", zelvipipe::errCanceled()), "Transfer canceled" },
        { zelvipipe::errDeadlineExceeded(), "Send timed out, check your Wi-Fi connection" },
        { zelvipipe::errIOTimeout(), "Send timed out, check your Wi-Fi connection" },
        { Error("zelvipipe: peer rejected stream: auto-receive paused"), "Receiver has paused incoming transfers" },
        { Error("zelvipipe: no connected peers"), "No nearby devices connected" },
        { Error("dial: Connection TIMEOUT"), "Send timed out, check your Wi-Fi connection" },
        { Error("read Deadline passed"), "Send timed out, check your Wi-Fi connection" },
        { Error("zelvipipe: peer rejected stream: disk full"), "Send failed, please try again" },
    };
    for (const auto& c : cases) {
        // The case without an error has no message to trace, so it needs a word of its own.
        SCOPED_TRACE(c.error ? c.error->message() : "none");
        EXPECT_EQ(friendlySendError(en, c.error), c.text);
    }
    EXPECT_EQ(
        friendlySendError(BasicCatalogScope("zh-Hans"), Error("zelvipipe: no connected peers")), "未连接到任何设备");
}

} // namespace
