/*
 * Checks when a clipboard item counts as an echo of one already received. Most cases are tables of
 * timed calls: run() plays a scenario's steps in order on one filter and compares each answer with
 * the expected one, so a step depends on those before it. The time is passed in with the call, so
 * nothing sleeps and the limits can be hit to the millisecond. The last two tests look at how many
 * entries the filter keeps and at how its error is recognised.
 */
#include "zelvipipe/echo_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace zelvipipe;
using namespace std::chrono_literals;

namespace {

// One call on the filter at a time given in milliseconds after a fixed start.
struct Step {
    // `In` asks whether an arriving item may be accepted. The two others ask whether one may be
    // sent and differ only in the automatic flag.
    enum Kind { In, OutAuto, OutManual } kind;
    std::string key;
    int atMs;
    bool want;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// A new filter for each scenario, so nothing carries over. Times count from the common start, not
// from the step before.
void run(const Scenario& s)
{
    EchoFilter filter;
    const EchoFilter::Clock::time_point start {}; // any origin: the filter only looks at differences
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        auto now = start + std::chrono::milliseconds(st.atMs);
        bool got = st.kind == Step::In ? filter.acceptInboundClip(st.key, now)
                                       : filter.checkOutboundClip(st.key, st.kind == Step::OutAuto, now);
        EXPECT_EQ(got, st.want) << s.name << ", step " << i << " (" << st.key << " at " << st.atMs << " ms)";
    }
}

// The 1.8 s window runs from the last accepted arrival. In the second scenario the arrival at 1900
// ms passes because it is measured from 0; measured from the dropped one at 1000 it would be only
// 900 ms old and refused.
TEST(EchoFilter, InboundRepeatsWithinTheWindowAreDropped)
{
    const Scenario scenarios[] = {
        { "two peers 1 s apart, then again 2 s after the first",
            { { Step::In, "K", 0, true }, { Step::In, "K", 1000, false }, { Step::In, "K", 2000, true },
                { Step::In, "K", 3500, false }, // 1.5 s after the renewed time
                { Step::In, "K", 3800, true } } }, // exactly 1.8 s: no longer below the window
        { "a dropped repeat keeps the first time",
            { { Step::In, "K", 0, true }, { Step::In, "K", 1000, false }, { Step::In, "K", 1900, true } } },
        { "other keys are independent",
            { { Step::In, "K", 0, true }, { Step::In, "L", 100, true }, { Step::In, "K", 200, false },
                { Step::In, "L", 300, false } } },
        { "an empty key is never a repeat",
            { { Step::In, "", 0, true }, { Step::In, "", 0, true }, { Step::In, "", 10, true } } },
    };
    for (const Scenario& s : scenarios)
        run(s);
}

// Two rules meet here: the last received item is refused at any age, an earlier one only until it
// is 15 s old. An automatic send that passes clears both, which is why M passes at 15001 ms
// although it came last and is just 14 s old.
TEST(EchoFilter, AutomaticSendOfReceivedContentIsRefused)
{
    const Scenario scenarios[] = {
        { "the last received item is refused however late; a manual send passes and changes nothing",
            { { Step::In, "K", 0, true }, { Step::OutAuto, "K", 1000, false }, { Step::OutAuto, "K", 60000, false },
                { Step::OutManual, "K", 60000, true }, { Step::OutAuto, "K", 61000, false } } },
        { "once other content passes automatically, the received item is forgotten",
            { { Step::In, "K", 0, true }, { Step::OutAuto, "L", 1000, true }, { Step::OutAuto, "K", 2000, true },
                { Step::In, "K", 2500, true } } }, // within 1.8 s of the first, but forgotten
        { "an earlier received item is refused while it is younger than 15 s",
            { { Step::In, "K", 0, true }, { Step::In, "M", 1000, true }, { Step::OutAuto, "K", 5000, false },
                { Step::OutAuto, "K", 14999, false }, { Step::OutAuto, "K", 15000, true }, // lets K pass and forgets M
                { Step::OutAuto, "M", 15001, true } } },
        { "empty keys always pass and do not replace the last received item",
            { { Step::In, "K", 0, true }, { Step::In, "", 10, true }, { Step::OutAuto, "", 20, true },
                { Step::OutAuto, "K", 30, false } } },
        { "nothing received: everything passes",
            { { Step::OutAuto, "K", 0, true }, { Step::OutAuto, "K", 1, true }, { Step::OutManual, "L", 2, true } } },
    };
    for (const Scenario& s : scenarios)
        run(s);
}

TEST(EchoFilter, EntriesOlderThanTheMemoryArePrunedOnTheNextArrival)
{
    EchoFilter filter;
    const EchoFilter::Clock::time_point t0 {};
    ASSERT_TRUE(filter.acceptInboundClip("K", t0));
    ASSERT_TRUE(filter.acceptInboundClip("L", t0 + 15s)); // K is exactly 15 s old: kept
    EXPECT_EQ(filter.rememberedCount(), 2u);
    // K is now 1 ms over the limit and goes, while L and the new M stay.
    ASSERT_TRUE(filter.acceptInboundClip("M", t0 + 15s + 1ms));
    EXPECT_EQ(filter.rememberedCount(), 2u);
    EXPECT_TRUE(filter.acceptInboundClip("", t0 + 60s)); // an empty key neither prunes nor counts
    EXPECT_EQ(filter.rememberedCount(), 2u);
    // L and M are both about 45 s old by now, so only N is left.
    ASSERT_TRUE(filter.acceptInboundClip("N", t0 + 60s));
    EXPECT_EQ(filter.rememberedCount(), 1u);
}

TEST(EchoFilter, SuppressedErrorIsOneValueRecognisedByIdentity)
{
    const Error& e = errEchoSuppressed();
    EXPECT_EQ(e.message(), "zelvipipe: clipboard echo suppressed");
    EXPECT_TRUE(errEchoSuppressed().sameAs(e));
    EXPECT_TRUE(Error::wrap("push: zelvipipe: clipboard echo suppressed", e).is(errEchoSuppressed()));
    // The same text in a separate Error does not match. Callers have to pass on or wrap the shared
    // value for it to be recognised.
    EXPECT_FALSE(Error("zelvipipe: clipboard echo suppressed").is(errEchoSuppressed()));
    EXPECT_FALSE(errCanceled().is(errEchoSuppressed()));
}

} // namespace
