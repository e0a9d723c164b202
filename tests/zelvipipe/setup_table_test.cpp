// The bounds on link set-ups in progress and who competes with whom.
#include "zelvipipe/setup_table.h"

#include <gtest/gtest.h>

using namespace zelvipipe;

namespace {

NodeID idOf(std::uint8_t b)
{
    NodeID id;
    id.bytes.fill(b);
    return id;
}

} // namespace

TEST(SetupTable, AFullTableEvictsTheOldestSetUpThatHasNotStartedInsteadOfRefusing)
{
    // The small bounds let a few set-ups reach both limits: two from one host, four in all.
    SetupTable table({ .accepted = 4, .acceptedPerHost = 2 });
    const CancelToken life = CancelToken().child();
    std::vector<CancelToken> evicted;
    auto a1 = table.addAccepted("10.0.0.1", life, evicted);
    auto a2 = table.addAccepted("10.0.0.1", life, evicted);
    a1->started = true; // a real handshake under way: kept over a silent newer one
    // This would be the host's third set-up against a bound of two. a1 has started, so a2 gives
    // way although a1 is older.
    auto a3 = table.addAccepted("10.0.0.1", life, evicted);
    ASSERT_EQ(evicted.size(), 1u);
    // The table hands the victim's token back through `evicted`, and the caller cancels it. Which
    // ticket's token then reads as done tells the test who was evicted.
    evicted[0].cancel();
    EXPECT_TRUE(a2->token.done()) << "the host's oldest set-up that never started goes first";
    EXPECT_FALSE(a1->token.done());
    EXPECT_EQ(table.accepted(), 2u);

    // Other hosts fill the table; a newcomer from yet another host takes the oldest place.
    evicted.clear();
    auto b1 = table.addAccepted("10.0.0.2", life, evicted);
    auto b2 = table.addAccepted("10.0.0.2", life, evicted);
    EXPECT_TRUE(evicted.empty());
    // a1, a3, b1 and b2 fill all four places, so c1 needs one of them. No host is over its own
    // bound here; the total is what forces the eviction.
    auto c1 = table.addAccepted("10.0.0.3", life, evicted);
    ASSERT_EQ(evicted.size(), 1u);
    evicted[0].cancel();
    EXPECT_TRUE(a3->token.done()) << "a1 started its handshake, so a3 is the oldest that has not";
    EXPECT_EQ(table.accepted(), 4u);

    // All started: the host holding most (10.0.0.2) gives its oldest.
    for (auto* t : { &b1, &b2, &c1 })
        (*t)->started = true;
    evicted.clear();
    table.addAccepted("10.0.0.4", life, evicted);
    ASSERT_EQ(evicted.size(), 1u);
    evicted[0].cancel();
    EXPECT_TRUE(b1->token.done());
    EXPECT_FALSE(a1->token.done());

    // Evicted set-ups are gone from the table; removing them again changes nothing.
    table.remove(b1);
    table.remove(b1);
    EXPECT_EQ(table.accepted(), 4u);
    life.cancel();
    EXPECT_TRUE(c1->token.done()) << "every set-up ends with the owner's lifetime";
}

// A full table takes from the host that holds most, so that flooding hosts cannot push out a
// light peer's handshake: among the heaviest (all of them when several hold as many), the oldest
// that has not started goes first, else the oldest.
TEST(SetupTable, AFullTableTakesFromTheHostHoldingMost)
{
    struct Held {
        const char* host;
        bool started;
    };
    struct Case {
        const char* name;
        size_t perHost;
        std::vector<Held> held; // oldest first
        const char* newcomer;
        size_t victim; // index into `held`
    };
    // Traced for the third case: A holds places 1 and 3, B holds 2 and 4, L and C one each. A and
    // B are the heaviest, and among their four only place 2 has not started, so it is the victim.
    const std::vector<Case> cases {
        { "two flooding hosts, the light peer's started handshake is the oldest", 4,
            { { "L", true }, { "A", true }, { "A", true }, { "B", true }, { "B", true }, { "A", true } }, "C", 1 },
        { "the heaviest host's set-up that has not started, though newer", 4,
            { { "L", false }, { "A", true }, { "A", true }, { "B", true }, { "A", false }, { "B", true } }, "C", 4 },
        { "equal heaviest hosts: the oldest of theirs that has not started", 4,
            { { "L", true }, { "A", true }, { "B", false }, { "A", true }, { "B", true }, { "C", true } }, "D", 2 },
        { "equal heaviest hosts, all started: the oldest of theirs", 4,
            { { "L", true }, { "B", true }, { "A", true }, { "A", true }, { "B", true }, { "C", true } }, "D", 1 },
        { "the newcomer's own host is the heaviest", 4,
            { { "L", true }, { "A", true }, { "A", true }, { "A", true }, { "B", true }, { "B", true } }, "A", 1 },
        { "a host at its own bound gives way before the heaviest", 3,
            { { "A", true }, { "A", true }, { "A", true }, { "L", true }, { "L", false }, { "L", true } }, "L", 4 },
        { "every host holds one: the oldest that has not started", 4,
            { { "L", true }, { "A", true }, { "B", false }, { "C", true }, { "D", false }, { "E", true } }, "F", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupTable table({ .accepted = 6, .acceptedPerHost = c.perHost });
        const CancelToken life = CancelToken().child();
        std::vector<CancelToken> evicted;
        std::vector<SetupTable::Ticket> tickets;
        for (const Held& h : c.held) {
            tickets.push_back(table.addAccepted(h.host, life, evicted));
            tickets.back()->started = h.started;
        }
        // The held list must fit within both bounds by itself; an eviction while filling would
        // shift the places that `victim` counts.
        ASSERT_TRUE(evicted.empty());
        table.addAccepted(c.newcomer, life, evicted);
        ASSERT_EQ(evicted.size(), 1u);
        evicted[0].cancel();
        // Checks every ticket, so the test fails both when the wrong set-up ends and when a second
        // one ends with it.
        for (size_t i = 0; i < tickets.size(); ++i)
            EXPECT_EQ(tickets[i]->token.done(), i == c.victim) << "set-up " << i << " of " << c.held[i].host;
        EXPECT_EQ(table.accepted(), 6u);
    }
}

TEST(SetupTable, DialsAreBoundedAndBeaconHintsGetOnlyAShare)
{
    SetupTable table({ .dials = 4, .hintDials = 2 });
    const CancelToken life;
    std::vector<SetupTable::Ticket> dials;
    EXPECT_TRUE(dials.emplace_back(table.addDial("10.0.0.1", true, life)));
    EXPECT_TRUE(dials.emplace_back(table.addDial("10.0.0.2", true, life)));
    // An empty ticket means refusal. Unlike accepted connections, a dial over the bound pushes
    // nobody out.
    EXPECT_FALSE(table.addDial("10.0.0.3", true, life)) << "hints beyond their share are dropped";
    EXPECT_TRUE(dials.emplace_back(table.addDial("10.0.0.4", false, life)));
    EXPECT_TRUE(dials.emplace_back(table.addDial("10.0.0.5", false, life)));
    EXPECT_FALSE(table.addDial("10.0.0.6", false, life)) << "and all dials are bounded";
    table.remove(dials[0]);
    // Removing dials[0] frees a place in both counts: three dials remain, one of them a hint, so
    // another hint fits under 2 and under 4.
    EXPECT_TRUE(table.addDial("10.0.0.7", true, life));
    EXPECT_EQ(table.dials(), 4u);
    std::vector<CancelToken> evicted;
    for (int i = 0; i < 3; ++i)
        table.addAccepted("10.0.0.9", life, evicted);
    EXPECT_EQ(table.dials(), 4u) << "accepted connections are counted apart";
}

TEST(SetupTable, RivalsAreTheOtherDirectionForTheSamePeer)
{
    SetupTable table;
    const CancelToken life;
    std::vector<CancelToken> evicted;
    const NodeID peer = idOf(7), other = idOf(8);
    auto dial = table.addDial("10.0.0.5", false, life);
    auto in = table.addAccepted("10.0.0.5", life, evicted);
    in->peer = peer;
    // `dial` has no peer yet, so the two can be matched only by their common host.
    EXPECT_TRUE(table.rivalPending(in)) << "an unnamed dial to the same host may be the same peer";
    dial->peer = other;
    EXPECT_FALSE(table.rivalPending(in)) << "once named, only the same peer competes";
    dial->peer = peer;
    EXPECT_TRUE(table.rivalPending(in));
    EXPECT_TRUE(table.rivalPending(dial));
    auto in2 = table.addAccepted("10.0.0.5", life, evicted);
    in2->peer = peer;
    table.remove(dial);
    EXPECT_FALSE(table.rivalPending(in)) << "a set-up in the same direction is no rival";

    // The host matches no set-up, so only the peer's identity can. The last argument leaves `in`
    // out of the search, so that a set-up does not find itself.
    EXPECT_TRUE(table.pendingFor(peer, "10.0.0.9", in)) << "in2 is still set up for the peer";
    table.remove(in2);
    EXPECT_FALSE(table.pendingFor(peer, "10.0.0.9", in));
    // With nothing left out, `in` itself is found.
    EXPECT_TRUE(table.pendingFor(peer, "10.0.0.9"));
}
