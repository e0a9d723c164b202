// The link set-ups a Bus has in progress: accepted connections and dials, from the moment they
// are taken on until their session is admitted or given up. The table bounds them: accepted
// set-ups per host and in total, where a newcomer evicts the oldest set-up (one that has not yet
// started its handshake first) of its own host, or of the host holding most when the table is
// full, instead of being refused, so that connections that never speak
// cannot lock newcomers out; and dials in total, with a share that the hints of beacons (which
// anyone can forge) cannot take. It also tells which set-ups compete for the same peer.
//
// Not thread-safe: the Bus guards it with its own lock.
#pragma once

#include "cancel.h"
#include "node_id.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvipipe {

namespace setup_limits {
inline constexpr size_t kAccepted = 64;
inline constexpr size_t kAcceptedPerHost = 8;
inline constexpr size_t kDials = 16;
inline constexpr size_t kHintDials = 8;
} // namespace setup_limits

struct SetupCaps {
    size_t accepted { setup_limits::kAccepted };
    size_t acceptedPerHost { setup_limits::kAcceptedPerHost };
    size_t dials { setup_limits::kDials };
    size_t hintDials { setup_limits::kHintDials };
};

class SetupTable {
public:
    using Caps = SetupCaps;

    struct Setup {
        std::string host;
        bool outbound { false };
        bool hint { false }; // a dial on a beacon's word only
        bool started { false }; // the handshake is under way
        std::optional<NodeID> peer;
        CancelToken token; // cancelled on eviction; a child of the owner's lifetime
        std::uint64_t seq { 0 };
    };
    using Ticket = std::shared_ptr<Setup>;

    explicit SetupTable(Caps caps = {})
        : caps_(caps)
    {
    }

    // Takes on an accepted connection. The tokens of the set-ups evicted to make room are added
    // to `evicted`, for the caller to cancel once it has released its lock.
    Ticket addAccepted(const std::string& host, const CancelToken& parent, std::vector<CancelToken>& evicted);
    // Takes on a dial; nothing when the dials (or, for a hint, the hints) are at their bound.
    Ticket addDial(const std::string& host, bool hint, const CancelToken& parent);
    // Ends a set-up; repeatable.
    void remove(const Ticket& t);

    // True when a set-up other than `except` may yet link this node to `peer`: one named for it,
    // or one not yet named with the host.
    bool pendingFor(const NodeID& peer, const std::string& host, const Ticket& except = nullptr) const;
    // True when a set-up in the other direction than the named `self` is pending for its peer
    // (named for it, or not yet named with its host).
    bool rivalPending(const Ticket& self) const;

    size_t accepted() const;
    size_t dials() const;

private:
    bool sameLink(const Setup& s, const NodeID& peer, const std::string& host) const;
    // The set-up to evict among the accepted ones of `host`, or, when empty, among those of the
    // hosts holding most.
    std::list<Ticket>::iterator evictionCandidate(const std::string& host);

    const Caps caps_;
    std::list<Ticket> setups_; // oldest first
    std::uint64_t seq_ { 0 };
};

} // namespace zelvipipe
