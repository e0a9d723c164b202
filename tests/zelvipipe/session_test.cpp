/*
 * Drives one session through a raw peer on the other end of the connection, so that a test can
 * send any frame, forge pongs and read exactly what the session writes. Test bodies run on one
 * thread while the session's callbacks run on others, so results come back through atomics or a
 * mutex and are polled for. Sessions that must keep frames in their queues are created unstarted,
 * since without a writer nothing leaves. One test links two real sessions, and the slow one at the
 * end waits out the real silence limit.
 */
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelvipipe;
using namespace zelvitest;
using namespace std::chrono;

namespace {

// Builds an eight-byte pong payload. The cast to unsigned keeps the bit pattern, so negative
// stamps such as the minimum of int64 reach the wire unchanged.
Bytes stamp(std::int64_t nanos)
{
    Bytes b(8);
    putU64(b.data(), static_cast<std::uint64_t>(nanos));
    return b;
}

} // namespace

TEST(Session, InfoDescribesThePeer)
{
    auto s = sessionWithRawPeer();
    PeerInfo info = s->session->info();
    EXPECT_EQ(info.Alias, "beta");
    EXPECT_EQ(info.ListenPort, 4242);
    EXPECT_EQ(info.IP, "127.0.0.1");
    // The raw peer has answered no ping, so nothing has been measured yet and the figure is still
    // zero.
    EXPECT_EQ(info.RTT, nanoseconds(0));
    EXPECT_LT(system_clock::now() - info.Connected, seconds(5));
}

TEST(Session, PingIsAnsweredWithTheSameBytes)
{
    auto s = sessionWithRawPeer();
    ASSERT_TRUE(s->peer->send(FramePing, 0, Bytes(7, 1))); // wrong size: ignored
    const Bytes payload { 1, 2, 3, 4, 5, 6, 7, 8 };
    ASSERT_TRUE(s->peer->send(FramePing, 0, payload));
    // The list names frame types to pass over; the session sends pings of its own, which would
    // otherwise be taken for the answer. Had the seven-byte ping been answered, its pong would
    // come first and fail the payload comparison.
    auto pong = s->peer->next(milliseconds(3000), { FramePing });
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->Type, FramePong);
    EXPECT_EQ(pong->Payload, payload);
}

TEST(Session, RoundTripTimeOnlyFromPongsThatEchoOurPings)
{
    auto s = sessionWithRawPeer();
    auto ping = s->peer->next(milliseconds(3000), {});
    ASSERT_TRUE(ping);
    ASSERT_EQ(ping->Type, FramePing);
    ASSERT_EQ(ping->Payload.size(), 8u);
    const auto sent = static_cast<std::int64_t>(getU64(ping->Payload.data()));
    EXPECT_LT(std::abs(wallNanos() - sent), std::int64_t { 5'000'000'000 })
        << "the stamp on the wire is wall-clock time";

    // Pongs that echo no ping of ours count for nothing, whatever their stamp says; the extremes
    // would overflow a subtraction from the present.
    for (std::int64_t forged : { sent - 3'000'000, sent + 1, std::int64_t { 0 },
             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() })
        ASSERT_TRUE(s->peer->send(FramePong, 0, stamp(forged)));
    ASSERT_TRUE(s->peer->send(FramePong, 0, Bytes(4, 0))); // malformed
    // The wait puts a floor under the true figure: the genuine echo leaves at least 300 ms after
    // the ping arrived, so the round trip must be 300'000 us or more. One taken from the stamp
    // `sent - 3'000'000` would come to only a few milliseconds.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(s->peer->send(FramePong, 0, ping->Payload));
    ASSERT_TRUE(eventually([&] { return s->rttCalls.load() == 1; }));
    const auto first = s->session->rtt();
    EXPECT_GE(first, microseconds(300'000));
    EXPECT_LT(first, microseconds(3'000'000));

    // The next ping, answered at once, updates the figure without a second announcement.
    auto next = s->peer->next(milliseconds(6000), {});
    ASSERT_TRUE(next);
    ASSERT_EQ(next->Type, FramePing);
    ASSERT_TRUE(s->peer->send(FramePong, 0, next->Payload));
    // An immediate answer must bring the figure below the first one, which the wait had pushed to
    // at least 300 ms. It is polled because the pong is handled on a session thread.
    ASSERT_TRUE(eventually([&] { return s->session->rtt() < first; }));
    EXPECT_EQ(s->rttCalls.load(), 1) << "only the first measurement is announced";
}

TEST(Session, StepsOfTheWallClockNeitherDropTheLinkNorSpoilTheRoundTrip)
{
    // The clock closure shares ownership of the offset, so it stays valid for as long as a copy of
    // the closure exists. It is atomic because the test steps it while the session may be reading
    // the clock.
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0); // seconds
    sessionEnv env;
    env.wallClock = [offset] { return system_clock::now() + seconds(offset->load()); };
    auto s = sessionWithRawPeer({}, true, env);
    auto ping = s->peer->next(milliseconds(3000), {});
    ASSERT_TRUE(ping);
    ASSERT_EQ(ping->Type, FramePing);

    offset->store(-3600); // the clock is set back an hour while the ping is out
    ASSERT_TRUE(s->peer->send(FramePong, 0, ping->Payload));
    // The echo must still be matched to its ping, although the stamp it carries now lies an hour
    // ahead of the session's clock.
    ASSERT_TRUE(eventually([&] { return s->rttCalls.load() == 1; }));
    EXPECT_LT(s->session->rtt(), microseconds(3'000'000));

    offset->store(20); // and forward past the silence limit
    // Were the silence taken from the stepped clock, it would read 20 s here, more than the 14 to
    // 16 s after which a session ends.
    EXPECT_LT(s->session->SinceLastRecv(), seconds(5));
    EXPECT_FALSE(s->session->isClosed());
}

TEST(Session, RealPeersMeasureRoundTripTimesBothWays)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    auto pair = linkPair(a, b, helloFor("a"), helloFor("b"));
    ASSERT_TRUE(pair.dialer && pair.acceptor);
    ThreadGroup threads;
    std::atomic<int> rttA { 0 }, rttB { 0 };
    sessionCallbacks ca, cb;
    ca.onRTT = [&] { rttA++; };
    cb.onRTT = [&] { rttB++; };
    auto sa = newPeerSession(pair.dialer->peer, pair.dialer->hello, pair.dialer->ip, std::move(pair.dialer->conn), true, ca);
    auto sb = newPeerSession(pair.acceptor->peer, pair.acceptor->hello, pair.acceptor->ip,
                             std::move(pair.acceptor->conn), false, cb);
    sa->start(threads);
    sb->start(threads);
    // Comparing with exactly 1 is sound because only the first measurement of a session is
    // announced; later pongs do not raise the counters.
    EXPECT_TRUE(eventually([&] { return rttA == 1 && rttB == 1; }));
    EXPECT_GT(sa->info().RTT, nanoseconds(0));
    sa->Close();
    sb->Close();
    // `threads` is declared before the counters and so is destroyed after them. Joining here makes
    // sure that no session thread is left to run a callback on a dead counter.
    threads.joinAll();
}

TEST(Session, TextReportedSentIsOnTheConnectionEvenWhenTheSessionClosesAtOnce)
{
    for (int round = 0; round < 20; ++round) {
        auto s = sessionWithRawPeer();
        // Success may be reported only once the frame is written. If it were reported on queueing,
        // the Close right after it could drop the text, and the rounds give that race many chances
        // to show.
        ASSERT_TRUE(s->session->SendClipText({}, "sent means written"));
        s->session->Close();
        auto f = s->peer->next();
        ASSERT_TRUE(f) << "round " << round;
        EXPECT_EQ(f->Type, FrameClipText);
        EXPECT_EQ(std::string(asText(f->Payload)), "sent means written");
    }
}

TEST(Session, ClipboardTextRespectsAutoAccept)
{
    std::atomic<int> asked { 0 };
    std::mutex mu;
    std::vector<std::string> got;
    sessionCallbacks cb;
    // The post-increment yields the old count: the first text sees 0 and is refused, while "yes"
    // sees 1 or more and is accepted, whether or not the empty text in between asked as well.
    cb.autoAccept = [&] { return asked++ > 0; }; // refuses the first text only
    cb.onClipText = [&](const PeerInfo& from, const std::string& text) {
        std::lock_guard lock(mu);
        got.push_back(from.Alias + ":" + text);
    };
    auto s = sessionWithRawPeer(cb);
    ASSERT_TRUE(s->peer->send(FrameClipText, 0, Bytes { 'n', 'o' }));
    ASSERT_TRUE(s->peer->send(FrameClipText, 0, Bytes {})); // empty: nothing to deliver
    ASSERT_TRUE(s->peer->send(FrameClipText, 0, Bytes { 'y', 'e', 's' }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return !got.empty();
    }));
    // Leaves time for a delivery too many to show up. The wait comes before the lock is taken,
    // because a callback needs the same mutex to record its text.
    std::this_thread::sleep_for(milliseconds(50));
    std::lock_guard lock(mu);
    EXPECT_EQ(got, std::vector<std::string> { "beta:yes" });
}

TEST(Session, SendClipTextSkipsEmptyAndOversizedTexts)
{
    auto s = sessionWithRawPeer();
    EXPECT_TRUE(s->session->SendClipText({}, ""));
    EXPECT_TRUE(s->session->SendClipText({}, std::string(kMaxFramePayload + 1, 'x')));
    ASSERT_TRUE(s->session->SendClipText({}, std::string(kMaxFramePayload, 'y')));
    // The first frame to arrive has the full permitted size, which proves that neither the empty
    // text nor the one a byte too long was sent, although both calls reported success.
    auto f = s->peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Type, FrameClipText);
    EXPECT_EQ(f->Payload.size(), kMaxFramePayload);
}

TEST(Session, ControlFramesOvertakeQueuedStreamData)
{
    auto s = sessionWithRawPeer({}, /*start=*/false);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(s->session->enqueueData({}, FrameStreamData, 0, 7, Bytes(1000, 0)));
    // Only queues the text. SendClipText reports success after the write, which cannot happen
    // before the session is started.
    ASSERT_TRUE(s->session->queueClipText("urgent"));
    // The writer begins with both kinds of frame waiting, so the order seen by the peer is its own
    // choice and not a matter of timing.
    s->session->start(*s->threads);
    auto first = s->peer->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Type, FrameClipText);
    for (int i = 0; i < 5; ++i) {
        auto f = s->peer->next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Type, FrameStreamData);
    }
}

TEST(Session, CloseFromTwoThreadsCallsOnClosedOnce)
{
    for (int round = 0; round < 10; ++round) {
        auto s = sessionWithRawPeer();
        std::jthread t1([&] { s->session->Close(); });
        std::jthread t2([&] { s->session->Close(); });
        t1.join();
        t2.join();
        // Read without polling: once both Close calls have returned, the callback must already
        // have run, and only once.
        EXPECT_EQ(s->closedCalls.load(), 1);
        EXPECT_TRUE(s->threads->waitIdle(seconds(2))) << "session threads end after Close";
    }
}

TEST(Session, PeerClosingItsEndClosesTheSession)
{
    auto s = sessionWithRawPeer();
    s->peer->conn().close();
    EXPECT_TRUE(eventually([&] { return s->closedCalls.load() == 1; }, milliseconds(2000)));
    EXPECT_TRUE(s->threads->waitIdle(seconds(2)));
}

TEST(Session, MalformedHeaderEndsTheLink)
{
    struct Case {
        const char* name;
        Bytes header;
    };
    // Lays out the 14 header bytes: two of magic, the version at offset 2, the frame type at 3 and
    // the length in the last four, from offset 10. Each case spoils one field. No payload follows,
    // so the session must refuse on the header alone.
    auto header = [](std::uint8_t m1, std::uint8_t version, std::uint32_t length) {
        Bytes h { 'Z', m1, version, FrameStreamData, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 };
        putU32(h.data() + 10, length);
        return h;
    };
    const Case cases[] = {
        { "wrong magic", header('Q', 1, 4) },
        { "version 2", header('P', 2, 4) },
        { "oversized", header('P', 1, 0xFFFFFFF0u) },
    };
    for (const Case& c : cases) {
        auto s = sessionWithRawPeer();
        // Written raw, below the codec, as a broken or hostile peer would.
        s->peer->conn().setWriteDeadline(steady_clock::now() + seconds(2));
        ASSERT_TRUE(s->peer->conn().write(c.header)) << c.name;
        EXPECT_TRUE(eventually([&] { return s->closedCalls.load() == 1; }, milliseconds(2000))) << c.name;
    }
}

TEST(Session, SenderBlockedOnAFullDataQueueWakesWhenTheSessionCloses)
{
    auto s = sessionWithRawPeer({}, /*start=*/false); // no writer: the queue only fills
    for (size_t i = 0; i < session_limits::kDataQueue; ++i)
        ASSERT_TRUE(s->session->enqueueData({}, FrameStreamData, 0, 1, Bytes(1, 0)));
    std::jthread closer([&] {
        std::this_thread::sleep_for(milliseconds(150));
        s->session->Close();
    });
    const auto start = steady_clock::now();
    auto st = s->session->enqueueData({}, FrameStreamData, 0, 1, Bytes(1, 0));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrorKind::ClosedConnection)) << st.error().message();
    // Shows that the call really waited for room instead of failing at once. The clock starts
    // after the closer thread does, so the bound stays below its 150 ms.
    EXPECT_GE(steady_clock::now() - start, milliseconds(100));

    // And a token gives up a wait of its own.
    auto other = sessionWithRawPeer({}, false);
    for (size_t i = 0; i < session_limits::kDataQueue; ++i)
        ASSERT_TRUE(other->session->enqueueData({}, FrameStreamData, 0, 1, Bytes(1, 0)));
    // Nobody closes or drains this session, so only the token's own deadline can end the wait, and
    // the error must say so.
    auto timed = other->session->enqueueData(CancelToken().withTimeout(milliseconds(100)), FrameStreamData, 0, 1, {});
    ASSERT_FALSE(timed);
    EXPECT_TRUE(timed.error().is(ErrorKind::DeadlineExceeded));
}

// The real time limits: any frame keeps a peer alive, and silence ends the session between 14
// and 16 s after the last frame, whether or not pongs ever arrive.
TEST(SessionSlow, SilentPeerIsDroppedBetween14And16Seconds)
{
    auto s = sessionWithRawPeer();
    // Clipboard text every 3 s for 18 s: longer than the silence limit, but never silent, and
    // the raw peer never answers a ping.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(s->peer->send(FrameClipText, 0, Bytes { 'k' }));
        std::this_thread::sleep_for(seconds(3));
        ASSERT_EQ(s->closedCalls.load(), 0) << "a peer that sends frames stays connected";
    }
    ASSERT_TRUE(s->peer->send(FrameClipText, 0, Bytes { 'k' }));
    const auto silentFrom = steady_clock::now();
    ASSERT_TRUE(eventually([&] { return s->closedCalls.load() == 1; }, seconds(20)));
    const auto after = steady_clock::now() - silentFrom;
    EXPECT_GE(after, seconds(14));
    // Half a second above the 16 s limit allows for polling and scheduling delays.
    EXPECT_LE(after, milliseconds(16500));
}
