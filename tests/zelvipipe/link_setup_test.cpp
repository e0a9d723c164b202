/*
 * Runs link set-up over real loopback connections: a TLS handshake, then an exchange of hellos,
 * after which each side knows the other's node ID, hello and address. A connection is wrapped in a
 * TlsConn and moved into setUpLink, which blocks until the link is ready or has failed. The other
 * end therefore runs on its own thread where it has to answer. Those threads refer to locals of
 * the test, so they must be joined before these go away or their results are read. The later tests
 * leave out one step of the exchange at a time and check the error or the time taken.
 */
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zelvipipe;
using namespace zelvitest;

TEST(LinkSetup, BothSidesNameEachOtherAndExchangeHellos)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    // The two hellos differ in each field, so a side that reported its own hello instead of the
    // peer's would be noticed.
    auto pair = linkPair(a, b, HelloPayload { "Alpha", "ThinkPad", "linux", 53319 },
                         HelloPayload { "  Beta ", "Pixel", "android", 0 });
    ASSERT_TRUE(pair.dialer) << pair.dialer.error().message();
    ASSERT_TRUE(pair.acceptor) << pair.acceptor.error().message();
    EXPECT_EQ(pair.dialer->peer, b->ID);
    EXPECT_EQ(pair.acceptor->peer, a->ID);
    EXPECT_EQ(pair.dialer->hello.Alias, "  Beta ") << "a non-blank alias stays exactly as sent";
    EXPECT_EQ(pair.dialer->hello.Platform, "android");
    EXPECT_EQ(pair.acceptor->hello.Model, "ThinkPad");
    EXPECT_EQ(pair.acceptor->hello.ListenPort, 53319);
    EXPECT_EQ(pair.dialer->ip, "127.0.0.1");
    EXPECT_EQ(pair.acceptor->ip, "127.0.0.1");
}

TEST(LinkSetup, BlankAliasFallsBackToTheNodeId)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    auto pair = linkPair(a, b, helloFor("alpha"), helloFor("   "));
    ASSERT_TRUE(pair.dialer);
    // The fallback is the first 8 of the ID's 32 hex digits. It names the sender of the blank
    // alias, not the side that received it.
    EXPECT_EQ(pair.dialer->hello.Alias, b->ID.Hex().substr(0, 8));
}

TEST(LinkSetup, NodesDiallingEachOtherAtOnceBothComplete)
{
    // Each node accepts one connection and dials one, all four set-ups running at the same time.
    auto a = freshIdentity();
    auto b = freshIdentity();
    // Port 0 lets the system pick a free port. Both listeners exist before any thread starts, so a
    // dial can connect even if the matching accept has not been called yet.
    auto la = TcpListener::listen("127.0.0.1", 0);
    auto lb = TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(la && lb);
    // A Result needs a value or an error from the start, so each slot begins as a failure that its
    // thread overwrites. A slot never written would fail the check below.
    Result<LinkSetupResult> results[4] = { fail("-"), fail("-"), fail("-"), fail("-") };
    // The role decides just the TLS configuration; setUpLink is called alike for both ends. Each
    // thread writes its own slot, so no lock is needed.
    auto run = [](Result<LinkSetupResult>& out, UniqueFd fd, const IdentityPtr& me, bool server) {
        auto conn = TlsConn::create(std::move(fd), server ? me->ServerTLSConfig() : me->ClientTLSConfig());
        out = setUpLink(std::move(*conn), me->ID, [&] { return helloFor(me->ID.Hex()); }, {});
    };
    {
        // Slots 0 and 2 belong to a, 1 and 3 to b. The threads are joined at the end of this
        // block, which makes the results complete before they are read.
        std::jthread t0([&] { run(results[0], std::move(*dialTCP("127.0.0.1", lb->port(), {}, {})), a, false); });
        std::jthread t1([&] { run(results[1], std::move(*dialTCP("127.0.0.1", la->port(), {}, {})), b, false); });
        std::jthread t2([&] { run(results[2], std::move(*la->accept()), a, true); });
        std::jthread t3([&] { run(results[3], std::move(*lb->accept()), b, true); });
    }
    for (auto& r : results)
        EXPECT_TRUE(r) << r.error().message();
    // Slot 0 dialled lb, so its peer must be b; slot 1 dialled la, so its peer must be a.
    EXPECT_EQ(results[0]->peer, b->ID);
    EXPECT_EQ(results[1]->peer, a->ID);
}

TEST(LinkSetup, ConnectionToOurselvesIsDropped)
{
    auto a = freshIdentity();
    // One identity on both ends: the handshake itself has nothing to object to, and the match with
    // our own ID is what ends the link on either side.
    auto pair = linkPair(a, a, helloFor("me"), helloFor("me"));
    ASSERT_FALSE(pair.dialer);
    ASSERT_FALSE(pair.acceptor);
    EXPECT_EQ(pair.dialer.error().message(), "zelvipipe: connected to ourselves");
}

TEST(LinkSetup, PeerThatDoesNotSendAValidHelloIsRefused)
{
    struct Case {
        const char* name;
        FrameType type;
        Bytes payload;
    };
    // The first text breaks off after the colon and is not JSON at all. The other two parse, but
    // hold a number where text belongs and a port that is not a whole number.
    const std::string notJson = "{\"alias\":";
    const std::string wrongType = "{\"alias\":5}";
    const std::string fraction = "{\"alias\":\"x\",\"port\":1.5}";
    const Case cases[] = {
        { "ping instead of hello", FramePing, Bytes(8, 0) },
        { "clipboard text", FrameClipText, Bytes { 'h', 'i' } },
        { "truncated JSON", FrameHello, Bytes(notJson.begin(), notJson.end()) },
        { "alias of the wrong type", FrameHello, Bytes(wrongType.begin(), wrongType.end()) },
        { "fractional port", FrameHello, Bytes(fraction.begin(), fraction.end()) },
    };
    for (const Case& c : cases) {
        auto a = freshIdentity();
        auto b = freshIdentity();
        auto [cfd, sfd] = tcpPair();
        auto ours = std::move(*TlsConn::create(std::move(cfd), a->ClientTLSConfig()));
        auto theirs = std::move(*TlsConn::create(std::move(sfd), b->ServerTLSConfig()));
        Result<LinkSetupResult> result = fail("-");
        {
            // The peer completes a proper TLS handshake first, so the refusal is due to the frame
            // it sends. The result of the write is ignored because our side may already have hung
            // up.
            std::jthread peer([&] {
                if (!theirs->handshake(std::chrono::steady_clock::now() + std::chrono::seconds(3)))
                    return;
                (void)writeFrame(*theirs, c.type, 0, 0, c.payload);
            });
            result = setUpLink(std::move(ours), a->ID, [] { return helloFor("a"); }, {});
        }
        EXPECT_FALSE(result) << c.name;
    }
}

TEST(LinkSetup, SilentPeerIsGivenUpAfterTheHelloLimit)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    auto [cfd, sfd] = tcpPair();
    auto ours = std::move(*TlsConn::create(std::move(cfd), a->ClientTLSConfig()));
    auto theirs = std::move(*TlsConn::create(std::move(sfd), b->ServerTLSConfig()));
    // The peer finishes the handshake and then says nothing. Its connection stays open until the
    // test ends, so our side sees no end of stream and has to rely on its time limit.
    std::jthread peer([&] { (void)theirs->handshake(std::chrono::steady_clock::now() + std::chrono::seconds(3)); });
    const auto start = std::chrono::steady_clock::now();
    auto result = setUpLink(std::move(ours), a->ID, [] { return helloFor("a"); }, {});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result);
    // The lower bound shows that the wait was really served and that no other error ended it
    // early; the upper one leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_LT(took, std::chrono::milliseconds(5500));
}

TEST(LinkSetup, CancellationEndsAHandshakeAtOnce)
{
    auto a = freshIdentity();
    // The other socket stays open but unread, so the handshake would keep waiting for an answer if
    // it were not cancelled.
    auto [cfd, sfd] = tcpPair(); // nobody answers on the other end
    auto ours = std::move(*TlsConn::create(std::move(cfd), a->ClientTLSConfig()));
    CancelToken token = CancelToken().child();
    // Cancels from another thread while setUpLink is blocked. The token is declared first and so
    // outlives this thread, which is joined on leaving the test.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = setUpLink(std::move(ours), a->ID, [] { return helloFor("a"); }, token);
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::Canceled)) << result.error().message();
    // The cancel comes after about 100 ms, which leaves some 900 ms for the blocked call to notice
    // it and return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(LinkSetup, AcceptedConnectionThatNeverStartsItsHandshakeIsDroppedEarly)
{
    auto b = freshIdentity();
    // The dialling socket is kept open on purpose: closing it would end the set-up at once,
    // without testing the limit.
    auto [cfd, sfd] = tcpPair(); // the dialling side sends nothing at all
    auto theirs = std::move(*TlsConn::create(std::move(sfd), b->ServerTLSConfig()));
    const auto start = std::chrono::steady_clock::now();
    auto result = setUpLink(std::move(theirs), b->ID, [] { return helloFor("b"); }, {});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("zelvipipe: tls handshake not started"))
        << result.error().message();
    // Together the bounds tell the two limits apart: the wait lasts about as long as the start
    // limit, with 100 ms of tolerance, and ends at least 500 ms before the limit for a whole
    // handshake.
    EXPECT_GE(took, kHandshakeStartLimit - std::chrono::milliseconds(100));
    EXPECT_LT(took, kHandshakeLimit - std::chrono::milliseconds(500));
}
