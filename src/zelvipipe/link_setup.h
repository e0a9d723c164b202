// Link set-up: turns a freshly connected TLS connection (dialled or accepted) into the material
// of a session: handshake within 4 s, naming the peer by its certificate, and both hellos
// exchanged at once so that two nodes dialling each other at the same moment both complete.
#pragma once

#include "cancel.h"
#include "errors.h"
#include "hello.h"
#include "node_id.h"
#include "tls_conn.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zelvipipe {

inline constexpr auto kHandshakeLimit = std::chrono::seconds(4);
inline constexpr auto kHelloLimit = std::chrono::seconds(4);
// An accepted connection must begin its handshake this soon: connections that never do would
// otherwise hold a set-up each for the whole handshake limit. Long enough for one lost first
// segment to be sent again (TCP's first retransmission comes after about a second).
inline constexpr auto kHandshakeStartLimit = std::chrono::seconds(2);

struct LinkSetupResult {
    NodeID peer;
    HelloPayload hello; // alias already defaulted to the first 8 hex digits when blank
    std::string ip;
    std::unique_ptr<TlsConn> conn;
};

// What a caller may want to hear of a set-up in progress; both optional.
struct LinkSetupHooks {
    std::function<void()> onStarted; // the handshake is under way
    std::function<void(const NodeID&)> onNamed; // the peer is known by its certificate
};

// Runs the set-up on this thread (plus one short-lived thread that writes our hello). On any
// failure the connection is closed and the error says why; callers drop it silently.
// `ownHello` is asked only after the peer has been named. Cancelling `token` ends the set-up at
// any step, the hello exchange included.
Result<LinkSetupResult> setUpLink(std::unique_ptr<TlsConn> conn, const NodeID& self,
    const std::function<HelloPayload()>& ownHello, const CancelToken& token, const LinkSetupHooks& hooks = {});

} // namespace zelvipipe
