// When a one-shot command may pick its targets: discovery brings peers in one after another
// within a second or so, so choosing at the first one would send to whichever happened to link
// first. The candidates count as settled once no new one has turned up for a quiet period.
#pragma once

#include "zelvipipe/node_id.h"

#include <chrono>
#include <set>
#include <vector>

namespace zelvi::cli {

// Covers the beacon burst a starting node sends (at 0, 0.25 and 0.9 s) and the dials it answers.
inline constexpr auto kSettleQuiet = std::chrono::seconds(1);

class DiscoverySettle {
public:
    using Clock = std::chrono::steady_clock;

    explicit DiscoverySettle(Clock::time_point start)
        : lastNew_(start)
    {
    }

    // Notes the candidates of this moment; one never seen before restarts the quiet period.
    void observe(const std::vector<zelvipipe::NodeID>& candidates, Clock::time_point now)
    {
        for (const auto& id : candidates)
            if (seen_.insert(id).second)
                lastNew_ = now;
    }
    Clock::time_point settledAt() const { return lastNew_ + kSettleQuiet; }
    bool settled(Clock::time_point now) const { return now >= settledAt(); }

private:
    std::set<zelvipipe::NodeID> seen_;
    Clock::time_point lastNew_;
};

} // namespace zelvi::cli
