/*
 * Builds connected session ends for tests out of a loopback TCP pair. Fresh identities go through
 * TLS and the link set-up on both sides, and the resulting connections are moved into either two
 * sessions or one session and a hand-driven peer. A failed set-up throws before any session
 * exists. Teardown closes the connections first and joins the threads last.
 */
#include "session_fixture.h"

#include <stdexcept>
#include <thread>

namespace zelvitest {

HelloPayload helloFor(const std::string& alias, std::int64_t port)
{
    return HelloPayload { alias, "test-model", "linux", port };
}

LinkPair linkPair(const IdentityPtr& dialer, const IdentityPtr& acceptor, const HelloPayload& dialerHello,
                  const HelloPayload& acceptorHello)
{
    auto [c, s] = tcpPair();
    auto cc = TlsConn::create(std::move(c), dialer->ClientTLSConfig());
    auto sc = TlsConn::create(std::move(s), acceptor->ServerTLSConfig());
    LinkPair out;
    {
        // The two set-ups talk to each other, so one needs its own thread; run in turn, the first
        // would wait for an answer nobody sends. The jthread joins at the end of this block, so
        // out.acceptor is written before out is returned.
        std::jthread acceptSide([&] {
            out.acceptor = setUpLink(std::move(*sc), acceptor->ID, [&] { return acceptorHello; }, {});
        });
        out.dialer = setUpLink(std::move(*cc), dialer->ID, [&] { return dialerHello; }, {});
    }
    return out;
}

Status RawPeer::send(FrameType type, std::uint32_t streamID, const Bytes& payload)
{
    conn_->setWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return writeFrame(*conn_, type, 0, streamID, payload);
}

std::optional<Frame> RawPeer::next(std::chrono::milliseconds limit, std::initializer_list<FrameType> skip)
{
    // Fixed once for the whole call, so a stream of skipped pings cannot prolong the wait: with a
    // 3000 ms limit, a ping at 2900 ms leaves 100 ms.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        conn_->setReadDeadline(until);
        auto f = readFrame(*conn_);
        // A timeout, a closed connection and a malformed frame all look the same to the caller.
        if (!f)
            return std::nullopt;
        if (std::find(skip.begin(), skip.end(), f->Type) == skip.end())
            return std::move(*f);
    }
}

SessionWithRawPeer::~SessionWithRawPeer()
{
    if (session)
        session->Close();
    if (peer)
        peer->conn().close();
    // Joined before the counters are destroyed, because the session's callbacks write to them
    // through a plain pointer.
    if (threads)
        threads->joinAll();
}

std::unique_ptr<SessionWithRawPeer> sessionWithRawPeer(sessionCallbacks cb, bool start, sessionEnv env)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    auto pair = linkPair(a, b, helloFor("alpha"), helloFor("beta", 4242));
    if (!pair.dialer || !pair.acceptor)
        throw std::runtime_error("link set-up failed");
    auto out = std::make_unique<SessionWithRawPeer>();
    // Stays valid when the unique_ptr is returned, since the object itself does not move.
    SessionWithRawPeer* raw = out.get();
    auto userClosed = cb.onClosed;
    cb.onClosed = [raw, userClosed](const std::shared_ptr<PeerSession>& s) {
        raw->closedCalls.fetch_add(1);
        if (userClosed)
            userClosed(s);
    };
    auto userRtt = cb.onRTT;
    cb.onRTT = [raw, userRtt] {
        raw->rttCalls.fetch_add(1);
        if (userRtt)
            userRtt();
    };
    out->threads = std::make_shared<ThreadGroup>();
    out->session = newPeerSession(pair.dialer->peer, pair.dialer->hello, pair.dialer->ip, std::move(pair.dialer->conn),
        true, std::move(cb), std::move(env));
    out->peer = std::make_unique<RawPeer>(std::move(pair.acceptor->conn));
    if (start)
        out->session->start(*out->threads);
    return out;
}

SessionPair::~SessionPair()
{
    if (a)
        a->Close();
    if (b)
        b->Close();
    threads.joinAll();
}

std::unique_ptr<SessionPair> sessionPair(sessionCallbacks forA, sessionCallbacks forB, sessionEnv envB)
{
    auto ia = freshIdentity();
    auto ib = freshIdentity();
    auto pair = linkPair(ia, ib, helloFor("alpha"), helloFor("beta"));
    if (!pair.dialer || !pair.acceptor)
        throw std::runtime_error("link set-up failed");
    auto out = std::make_unique<SessionPair>();
    out->a = newPeerSession(pair.dialer->peer, pair.dialer->hello, pair.dialer->ip, std::move(pair.dialer->conn), true,
                            std::move(forA));
    out->b = newPeerSession(pair.acceptor->peer, pair.acceptor->hello, pair.acceptor->ip,
        std::move(pair.acceptor->conn), false, std::move(forB), std::move(envB));
    out->a->start(out->threads);
    out->b->start(out->threads);
    return out;
}

} // namespace zelvitest
