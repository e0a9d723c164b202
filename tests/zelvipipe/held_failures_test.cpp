// Reports of streams cut off with a replaced link, held until the stream comes again or is due.
#include "zelvipipe/held_failures.h"

#include <gtest/gtest.h>

using namespace zelvipipe;
using namespace std::chrono;

namespace {

using Clock = HeldFailures::Clock;

// The digit is repeated 32 times to make a full 16-byte ID, so peer('a') is the same peer at each
// call. The character must be a hex digit, because the parsed ID is dereferenced unchecked.
PeerInfo peer(char hex)
{
    PeerInfo p;
    p.ID = *NodeID::fromHex(std::string(32, hex));
    p.Alias = std::string(1, hex);
    return p;
}

// Kind, name and size go into the metadata that a later claim is compared with. The failure is the
// report being held.
CutStream cut(StreamKind kind, const std::string& name, std::int64_t size)
{
    StreamMeta m { kind, name, size };
    return CutStream { m, InboundFailure { InboundFailure::Outcome::Aborted, "file", name, "cut", 1 } };
}

// Puts the peer's alias before the stream's name, as in "a:early", so one comparison covers
// sender, stream and order.
std::vector<std::string> names(const std::vector<HeldFailures::Held>& held)
{
    std::vector<std::string> out;
    for (const auto& h : held)
        out.push_back(h.From.Alias + ":" + h.Cut.Meta.Name);
    return out;
}

} // namespace

TEST(HeldFailures, OnlyTheSameStreamFromTheSamePeerClaimsAReport)
{
    const auto t0 = Clock::now();
    HeldFailures held;
    ASSERT_TRUE(held.hold(peer('a'), cut(StreamKindFile, "x.bin", 10), t0 + seconds(5)));
    // An exact repeat of the first report apart from its due time. Both must be kept, since each
    // cut stream may come again.
    ASSERT_TRUE(held.hold(peer('a'), cut(StreamKindFile, "x.bin", 10), t0 + seconds(6)));
    ASSERT_TRUE(held.hold(peer('a'), cut(StreamKindClipImage, "clipboard.png", 4), t0 + seconds(7)));
    struct Case {
        const char* what;
        char from;
        StreamMeta meta;
        bool claims;
    };
    // The order of the cases matters, because a successful claim removes a report. The four near
    // misses run first, while everything is still held, and each differs from x.bin in one
    // respect. Then two claims use up the two equal reports, and the third finds none.
    const Case cases[] = {
        { "another peer", 'b', { StreamKindFile, "x.bin", 10 }, false },
        { "another name", 'a', { StreamKindFile, "y.bin", 10 }, false },
        { "another size", 'a', { StreamKindFile, "x.bin", 11 }, false },
        { "another kind", 'a', { StreamKindClipFile, "x.bin", 10 }, false },
        { "the same file", 'a', { StreamKindFile, "x.bin", 10 }, true },
        { "the same file again", 'a', { StreamKindFile, "x.bin", 10 }, true },
        { "a third time: nothing left", 'a', { StreamKindFile, "x.bin", 10 }, false },
        { "the image", 'a', { StreamKindClipImage, "clipboard.png", 4 }, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(held.claim(peer(c.from).ID, c.meta), c.claims) << c.what;
    EXPECT_EQ(held.size(), 0u);
    EXPECT_FALSE(held.nextDue());
}

TEST(HeldFailures, ReportsFallDueInOrderAndAllComeOutAtTheEnd)
{
    const auto t0 = Clock::now();
    HeldFailures held;
    // Held out of order, with dues of 9, 2 and 5 seconds, so that the results below cannot simply
    // follow the order of holding.
    ASSERT_TRUE(held.hold(peer('a'), cut(StreamKindFile, "late", 1), t0 + seconds(9)));
    ASSERT_TRUE(held.hold(peer('a'), cut(StreamKindFile, "early", 1), t0 + seconds(2)));
    ASSERT_TRUE(held.hold(peer('b'), cut(StreamKindFile, "middle", 1), t0 + seconds(5)));
    EXPECT_EQ(held.nextDue(), t0 + seconds(2));
    EXPECT_TRUE(held.takeDue(t0 + seconds(1)).empty());
    // "middle" is due at exactly this moment and is taken, so the bound is inclusive. "late", due
    // at 9 seconds, stays behind.
    EXPECT_EQ(names(held.takeDue(t0 + seconds(5))), (std::vector<std::string> { "a:early", "b:middle" }));
    EXPECT_EQ(held.nextDue(), t0 + seconds(9));
    ASSERT_TRUE(held.hold(peer('b'), cut(StreamKindFile, "last", 1), t0 + seconds(10)));
    // takeAll ignores due times and gives up what is left, though neither report has been reached
    // by the clock values used so far.
    EXPECT_EQ(names(held.takeAll()), (std::vector<std::string> { "a:late", "b:last" }));
    EXPECT_EQ(held.size(), 0u);
}

TEST(HeldFailures, AFullTableHoldsNoMore)
{
    const auto due = Clock::now() + seconds(5);
    HeldFailures held;
    // The names are the numbers from "0" upwards, which makes each report distinct and lets the
    // claim below pick out the first.
    for (size_t i = 0; i < HeldFailures::kMaxHeld; ++i)
        ASSERT_TRUE(held.hold(peer('a'), cut(StreamKindFile, std::to_string(i), 1), due));
    // The table is full of reports from peer a, yet peer b is refused: the bound is shared between
    // peers. A refusal leaves the size unchanged.
    EXPECT_FALSE(held.hold(peer('b'), cut(StreamKindFile, "one more", 1), due));
    EXPECT_EQ(held.size(), HeldFailures::kMaxHeld);
    EXPECT_TRUE(held.claim(peer('a').ID, { StreamKindFile, "0", 1 }));
    EXPECT_TRUE(held.hold(peer('b'), cut(StreamKindFile, "one more", 1), due)) << "a claim makes room";
}
