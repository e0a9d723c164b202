// Loopback links for session tests: both sides run the real link set-up over TLS; one side then
// becomes a PeerSession and the other can stay a raw connection that the test drives frame by
// frame, to play a peer that misbehaves.
#pragma once

#include "test_support.h"

#include "zelvipipe/link_setup.h"
#include "zelvipipe/session.h"

#include <atomic>
#include <optional>

namespace zelvitest {

struct LinkPair {
    Result<LinkSetupResult> dialer { fail("not run") };
    Result<LinkSetupResult> acceptor { fail("not run") };
};

HelloPayload helloFor(const std::string& alias, std::int64_t port = 0);

// Runs set-up on both ends of a loopback TCP pair at once.
LinkPair linkPair(const IdentityPtr& dialer, const IdentityPtr& acceptor, const HelloPayload& dialerHello,
                  const HelloPayload& acceptorHello);

// The far end of a link, driven by hand.
class RawPeer {
public:
    explicit RawPeer(std::unique_ptr<TlsConn> conn) : conn_(std::move(conn)) {}
    Status send(FrameType type, std::uint32_t streamID = 0, const Bytes& payload = {});
    // The next frame, or nothing within the limit. Frames of the listed types are skipped.
    std::optional<Frame> next(std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                              std::initializer_list<FrameType> skip = { FramePing, FramePong });
    TlsConn& conn() { return *conn_; }

private:
    std::unique_ptr<TlsConn> conn_;
};

// A started session on one side of a link and a raw peer on the other.
struct SessionWithRawPeer {
    std::shared_ptr<PeerSession> session;
    std::unique_ptr<RawPeer> peer;
    std::shared_ptr<ThreadGroup> threads;
    std::atomic<int> closedCalls { 0 };
    std::atomic<int> rttCalls { 0 };
    ~SessionWithRawPeer();
};

// The callbacks given are completed with counters for onClosed and onRTT. The session is
// started unless start is false.
std::unique_ptr<SessionWithRawPeer> sessionWithRawPeer(
    sessionCallbacks cb = {}, bool start = true, sessionEnv env = {});

// Two started sessions, one on each side of a link.
struct SessionPair {
    std::shared_ptr<PeerSession> a; // dialled
    std::shared_ptr<PeerSession> b; // accepted
    ThreadGroup threads;
    ~SessionPair();
};
std::unique_ptr<SessionPair> sessionPair(sessionCallbacks forA, sessionCallbacks forB, sessionEnv envB = {});

} // namespace zelvitest
