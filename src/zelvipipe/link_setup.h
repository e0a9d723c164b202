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

struct LinkSetupResult {
    NodeID peer;
    HelloPayload hello; // alias already defaulted to the first 8 hex digits when blank
    std::string ip;
    std::unique_ptr<TlsConn> conn;
};

// Runs the set-up on this thread (plus one short-lived thread that writes our hello). On any
// failure the connection is closed and the error says why; callers drop it silently.
// `ownHello` is asked only after the peer has been named.
Result<LinkSetupResult> setUpLink(std::unique_ptr<TlsConn> conn, const NodeID& self,
                                  const std::function<HelloPayload()>& ownHello, const CancelToken& token);

} // namespace zelvipipe
