// Choosing whom send and text address: with --to, the peer whose alias is exactly NAME, else the
// peer whose NodeID hex starts with NAME; without it the only peer, else every peer.
#pragma once

#include "zelvipipe/hello.h"
#include "zelvipipe/node_id.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvi::cli {

struct Target {
    zelvipipe::NodeID id; // all zeros: every connected peer
    std::string label;    // the peer's alias, or "all peers"
    std::string idText;   // the NodeID hex, or "all"
};

struct TargetChoice {
    std::optional<Target> target;
    // With --to: more than one peer matches; the choice is refused (target is empty).
    std::vector<zelvipipe::PeerInfo> ambiguous;
};

// Exact alias matches win over NodeID prefix matches (hex digits of either case). Without
// `to`, nothing when there are no peers.
TargetChoice chooseTarget(const std::vector<zelvipipe::PeerInfo>& peers, const std::optional<std::string>& to);

} // namespace zelvi::cli
