// The clipboard guard on a clock the test moves: baselines, programmatic writes and their
// windows, automatic claims and manual sends.
#include "app/clip_guard.h"

#include <gtest/gtest.h>

using namespace zelvi;
using namespace std::chrono_literals;

namespace {

class ClipGuardTest : public ::testing::Test {
protected:
    // One poll up to the content: true when the count counted as a change and the claim of
    // `key` succeeded; every poll ends with EndRead.
    struct Poll {
        bool started { false };
        bool changed { false };
        bool claimed { false };
    };
    Poll poll(std::int64_t count, const std::string& key)
    {
        Poll p;
        auto ticket = guard.TryBeginRead();
        p.started = ticket.ok;
        if (!ticket.ok)
            return p;
        p.changed = guard.ShouldInspectChangeCount(ticket.epoch, count);
        if (p.changed)
            p.claimed = guard.ClaimAutoOutbound(ticket.epoch, key);
        guard.EndRead();
        return p;
    }
    // A baseline of count 10 with an idle guard.
    void seed()
    {
        ASSERT_FALSE(poll(10, "seed").changed);
        now += 1s;
    }

    clipGuard::Clock::time_point now { clipGuard::Clock::time_point() + 1h };
    clipGuard guard { [this] { return now; } };
};

TEST_F(ClipGuardTest, TheFirstCountIsABaselineAndOnlyLaterChangesCount)
{
    auto first = poll(7, "K");
    EXPECT_TRUE(first.started);
    EXPECT_FALSE(first.changed);
    EXPECT_FALSE(poll(7, "K").changed);
    EXPECT_TRUE(poll(8, "K").claimed);
    // An unreadable count is never a change, nor a baseline.
    EXPECT_FALSE(poll(-1, "L").changed);
    EXPECT_TRUE(poll(9, "L").claimed);
}

TEST_F(ClipGuardTest, PassiveCallsKeepTheBaselineWhileSyncIsOff)
{
    seed();
    // Copied while sync was off or no peer was there: not pushed once sync is active again.
    guard.PassiveSyncChangeCount(11);
    guard.PassiveSyncChangeCount(-1);
    EXPECT_FALSE(poll(11, "K").changed);
    EXPECT_TRUE(poll(12, "K").claimed);
}

TEST_F(ClipGuardTest, ContentThisProgramWroteIsNeverPushedBack)
{
    seed();
    guard.BeginProgrammaticWrite("R");
    EXPECT_FALSE(guard.TryBeginRead().ok) << "no poll while the write is pending";
    guard.FinishProgrammaticWrite(11);
    EXPECT_FALSE(poll(11, "R").changed) << "the write's count is the baseline";
    // A later read of the written content, also after its echo window: it is the current content.
    EXPECT_FALSE(poll(12, "R").claimed);
    now += 20s;
    EXPECT_FALSE(poll(13, "R").claimed);
    // Something else, then the written content again: the echo window is over, so it goes.
    now += 2s;
    EXPECT_TRUE(poll(14, "M").claimed);
    EXPECT_TRUE(poll(15, "R").claimed);
}

TEST_F(ClipGuardTest, WrittenContentWithinItsEchoWindowIsNotPushedEvenAfterOtherContent)
{
    seed();
    guard.BeginProgrammaticWrite("R");
    guard.FinishProgrammaticWrite(11);
    guard.BeginProgrammaticWrite("S");
    guard.FinishProgrammaticWrite(12);
    now += 5s;
    // R is no longer current but was written 5 s ago.
    EXPECT_FALSE(poll(13, "R").claimed);
}

TEST_F(ClipGuardTest, RepeatsAndReturnsOfTheUsersOwnContent)
{
    seed();
    EXPECT_TRUE(poll(11, "K").claimed);
    EXPECT_FALSE(poll(12, "K").claimed) << "copied again: unchanged content";
    EXPECT_TRUE(poll(13, "L").claimed);
    EXPECT_FALSE(poll(14, "K").claimed) << "K was sent less than 1.8 s ago";
    now += 1900ms;
    EXPECT_TRUE(poll(15, "K").claimed);
}

TEST_F(ClipGuardTest, ManualSendsAreRefusedOnlyWithin1800Ms)
{
    EXPECT_TRUE(guard.AllowManualSend("K", true));
    now += 1s;
    EXPECT_FALSE(guard.AllowManualSend("K", true));
    now += 900ms;
    EXPECT_TRUE(guard.AllowManualSend("K", false));
    EXPECT_FALSE(guard.AllowManualSend("", true));

    // Right after an automatic push of the same content.
    seed();
    EXPECT_TRUE(poll(11, "L").claimed);
    EXPECT_FALSE(guard.AllowManualSend("L", true));
    now += 1800ms;
    EXPECT_TRUE(guard.AllowManualSend("L", true));

    // A manual send ignores programmatic writes, the epoch and the window.
    guard.BeginProgrammaticWrite("R");
    EXPECT_TRUE(guard.AllowManualSend("R", true));
}

TEST_F(ClipGuardTest, AManualSendFromTheClipboardMakesItTheCurrentContent)
{
    seed();
    now += 2s;
    ASSERT_TRUE(guard.AllowManualSend("K", true));
    now += 2s;
    EXPECT_FALSE(poll(11, "K").claimed);
    ASSERT_TRUE(guard.AllowManualSend("T", false)); // typed text: the clipboard still holds K
    now += 2s;
    EXPECT_FALSE(poll(12, "K").claimed);
}

TEST_F(ClipGuardTest, APollThatReadWhileAWriteBeganGetsNothing)
{
    seed();
    auto ticket = guard.TryBeginRead();
    ASSERT_TRUE(ticket.ok);
    EXPECT_FALSE(guard.TryBeginRead().ok) << "polls do not overlap";
    guard.BeginProgrammaticWrite("R");
    guard.FinishProgrammaticWrite(11);
    EXPECT_FALSE(guard.ShouldInspectChangeCount(ticket.epoch, 12));
    EXPECT_FALSE(guard.ClaimAutoOutbound(ticket.epoch, "K"));
    guard.EndRead();
    EXPECT_TRUE(poll(12, "K").claimed);
}

TEST_F(ClipGuardTest, UnreadableCountAfterAWriteKeepsPollsAwayThenReseeds)
{
    seed();
    guard.BeginProgrammaticWrite("R");
    guard.FinishProgrammaticWrite(-1);
    now += 1400ms;
    EXPECT_FALSE(guard.TryBeginRead().ok);
    now += 200ms;
    auto reseed = poll(13, "K");
    EXPECT_TRUE(reseed.started);
    EXPECT_FALSE(reseed.changed) << "the first count after the window is the baseline";
    EXPECT_TRUE(poll(14, "K").claimed);
}

TEST_F(ClipGuardTest, AWriteWhoseCompletionNeverCameBlocksPollsFor2500Ms)
{
    seed();
    guard.BeginProgrammaticWrite("R");
    now += 2500ms;
    EXPECT_FALSE(guard.TryBeginRead().ok);
    now += 1ms;
    auto p = poll(12, "K");
    EXPECT_TRUE(p.started);
    EXPECT_FALSE(p.changed);
    EXPECT_TRUE(poll(13, "K").claimed);
}

TEST_F(ClipGuardTest, AWriteWithoutAKeyRecordsNoContent)
{
    seed();
    ASSERT_TRUE(poll(11, "K").claimed);
    const size_t remembered = guard.rememberedKeys();
    guard.BeginProgrammaticWrite("");
    EXPECT_FALSE(guard.TryBeginRead().ok);
    guard.FinishProgrammaticWrite(12);
    EXPECT_EQ(guard.rememberedKeys(), remembered);
    now += 2s;
    EXPECT_FALSE(poll(13, "K").claimed) << "K is still the current content";
}

TEST_F(ClipGuardTest, EntriesOlderThan30SecondsArePruned)
{
    seed();
    ASSERT_TRUE(poll(11, "K").claimed);
    ASSERT_TRUE(guard.AllowManualSend("M", false));
    guard.BeginProgrammaticWrite("R");
    guard.FinishProgrammaticWrite(12);
    EXPECT_EQ(guard.rememberedKeys(), 3u); // sent K and M, written R
    now += 31s;
    guard.BeginProgrammaticWrite("S");
    guard.FinishProgrammaticWrite(13);
    EXPECT_EQ(guard.rememberedKeys(), 1u);
    now += 31s;
    ASSERT_TRUE(guard.AllowManualSend("T", false));
    EXPECT_EQ(guard.rememberedKeys(), 1u);
}

} // namespace
