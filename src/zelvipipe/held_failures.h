// Reports of incoming streams that ended with their link while another link to the same peer was
// taking its place. The sender sends such a stream again, from the start, on the new link (see
// Bus::sendWithResends), and a report made at once would tell of a transfer that did not fail.
// Each report is held until the same stream (kind, name and size) opens again from that peer,
// which makes it untrue, or until it is due, when it is made after all.
//
// Not thread-safe: the Bus guards it with its own lock.
#pragma once

#include "hello.h"
#include "inbound_failure.h"

#include <chrono>
#include <list>
#include <optional>
#include <vector>

namespace zelvipipe {

class HeldFailures {
public:
    using Clock = std::chrono::steady_clock;

    struct Held {
        PeerInfo From;
        CutStream Cut;
        Clock::time_point Due;
    };

    // Reports held at once; past this, a report is made at once (a peer that keeps cutting its
    // own links must not grow this without bound).
    static constexpr size_t kMaxHeld = 256;

    // False, and nothing held, when full.
    bool hold(const PeerInfo& from, CutStream cut, Clock::time_point due);
    // Drops the oldest held report of `peer` that a new open of `meta` answers; true when there
    // was one.
    bool claim(const NodeID& peer, const StreamMeta& meta);
    // Takes out the reports due at `now`, oldest first.
    std::vector<Held> takeDue(Clock::time_point now);
    std::vector<Held> takeAll();
    // When the next held report is due; nothing when none is held.
    std::optional<Clock::time_point> nextDue() const;
    size_t size() const { return held_.size(); }

private:
    std::list<Held> held_; // in the order held, which is also the order they fall due
};

} // namespace zelvipipe
