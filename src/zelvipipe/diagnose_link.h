// The doctor's link set-up with one endpoint: a real dial, TLS handshake and hello exchange, as
// the mesh makes them, timed; and the quicker question of which Zelvi node listens at an address
// (the handshake alone), to recognise this host's own node.
#pragma once

#include "cancel.h"
#include "errors.h"
#include "hello.h"
#include "identity.h"
#include "node_id.h"

#include <chrono>
#include <optional>
#include <string>

namespace zelvipipe {

struct LinkAttempt {
    bool Connected { false }; // the TCP connection was accepted
    bool Linked { false }; // TLS and both hellos completed
    std::chrono::microseconds ConnectTime { 0 };
    std::chrono::microseconds SetupTime { 0 }; // from the dial to the peer's hello
    NodeID Peer;
    HelloPayload Hello;
    std::optional<Error> Failure;
};

// Dials host:port from the local address on the peer's subnet, sets the link up and closes it.
LinkAttempt tryLink(const std::string& host, int port, const IdentityPtr& identity, const HelloPayload& ownHello,
    const CancelToken& token);

struct NodeProbe {
    bool Connected { false }; // something accepted the TCP connection
    std::optional<NodeID> ID; // and completed a TLS handshake as a Zelvi node
};

// Which node listens at host:port, by a TLS handshake without a hello (the node drops the
// connection silently, as it drops any failed set-up); for this host's own addresses, so the
// handshake gets a short `limit`.
NodeProbe nodeAt(const std::string& host, int port, const IdentityPtr& identity, std::chrono::milliseconds limit,
    const CancelToken& token);

} // namespace zelvipipe
