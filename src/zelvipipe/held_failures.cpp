/*
 * Keeps the held reports sorted by due time, with the soonest at the front. hold() maintains that
 * order, and takeDue() and nextDue() rely on it by looking only at the front. claim() removes from
 * any position, which leaves the rest in order.
 */
#include "held_failures.h"

#include <algorithm>

namespace zelvipipe {

bool HeldFailures::hold(const PeerInfo& from, CutStream cut, Clock::time_point due)
{
    if (held_.size() >= kMaxHeld)
        return false;
    // Due times only grow in practice; a smaller one still keeps the list in due order.
    auto at = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.Due > due; });
    // Equal due times stay in order of arrival: 5 put into 3, 5, 8 lands before the 8.
    held_.insert(at, Held { from, std::move(cut), due });
    return true;
}

bool HeldFailures::claim(const NodeID& peer, const StreamMeta& meta)
{
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
        const StreamMeta& m = h.Cut.Meta;
        return h.From.ID == peer && m.Kind == meta.Kind && m.Name == meta.Name && m.Size == meta.Size;
    });
    if (it == held_.end())
        return false;
    // One open answers one report, so two cut streams alike in kind, name and size need two opens.
    held_.erase(it);
    return true;
}

std::vector<HeldFailures::Held> HeldFailures::takeDue(Clock::time_point now)
{
    std::vector<Held> out;
    while (!held_.empty() && held_.front().Due <= now) {
        out.push_back(std::move(held_.front()));
        held_.pop_front();
    }
    return out;
}

std::vector<HeldFailures::Held> HeldFailures::takeAll()
{
    std::vector<Held> out(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
    return out;
}

std::optional<HeldFailures::Clock::time_point> HeldFailures::nextDue() const
{
    if (held_.empty())
        return std::nullopt;
    return held_.front().Due;
}

} // namespace zelvipipe
