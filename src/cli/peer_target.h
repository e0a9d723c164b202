// Choosing whom send and text address: with --to, the peer whose alias is exactly NAME, else the
// peer whose NodeID hex starts with NAME; without it the only peer, else every peer. With
// --connect, only the peers at those endpoints are candidates.
#pragma once

#include "endpoint.h"

#include "zelvipipe/hello.h"
#include "zelvipipe/node_id.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvi::cli {

struct Target {
    std::vector<zelvipipe::NodeID> ids; // the peers addressed, at least one
    std::string label;                  // the peer's alias, or "all peers"
    std::string idText;                 // the NodeID hex, or "all"
};

struct TargetChoice {
    std::optional<Target> target;
    // With --to: more than one peer matches; the choice is refused (target is empty).
    std::vector<zelvipipe::PeerInfo> ambiguous;
};

// Exact alias matches win over NodeID prefix matches (hex digits of either case). Without
// `to`, nothing when there are no peers.
TargetChoice chooseTarget(const std::vector<zelvipipe::PeerInfo>& peers, const std::optional<std::string>& to);

// The peer answers at the endpoint: its address is the endpoint's host and its hello names the
// endpoint's port.
bool atEndpoint(const zelvipipe::PeerInfo& p, const Endpoint& e);

// The peers at any of the endpoints; all peers when there are none.
std::vector<zelvipipe::PeerInfo> candidatesAt(const std::vector<zelvipipe::PeerInfo>& peers,
                                              const std::vector<Endpoint>& endpoints);

} // namespace zelvi::cli
