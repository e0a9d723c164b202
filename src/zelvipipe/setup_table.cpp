/*
 * Keeps set-ups in progress in a list ordered by arrival and answers by walking it, so there is no
 * separate tally to keep in step. An accepted connection is entered after others have been evicted
 * to make room, whereas a dial over its bound gets a null ticket. An evicted set-up leaves the
 * list at once, but its token is only handed back, not cancelled here.
 */
#include "setup_table.h"

#include <algorithm>
#include <unordered_map>

namespace zelvipipe {

std::list<SetupTable::Ticket>::iterator SetupTable::evictionCandidate(const std::string& host)
{
    // With no host named, the host holding most accepted set-ups gives way (among equals, all of
    // them), so that a flood from some hosts cannot push out a light peer's handshake.
    std::unordered_map<std::string, size_t> held;
    size_t most = 0;
    if (host.empty())
        for (const Ticket& t : setups_)
            if (!t->outbound)
                most = std::max(most, ++held[t->host]);
    auto eligible = [&](const Setup& s) {
        if (s.outbound)
            return false;
        return host.empty() ? held[s.host] == most : s.host == host;
    };
    // The list runs oldest first, so a started set-up is kept only as the fallback while the walk
    // looks for an unstarted one; end() means nothing can be evicted.
    auto oldest = setups_.end();
    for (auto it = setups_.begin(); it != setups_.end(); ++it) {
        const Setup& s = **it;
        if (!eligible(s))
            continue;
        if (!s.started)
            return it; // the oldest that has not begun its handshake
        if (oldest == setups_.end())
            oldest = it;
    }
    return oldest;
}

SetupTable::Ticket SetupTable::addAccepted(
    const std::string& host, const CancelToken& parent, std::vector<CancelToken>& evicted)
{
    auto countOf = [&](const std::string& h) {
        return static_cast<size_t>(std::count_if(
            setups_.begin(), setups_.end(), [&](const Ticket& t) { return !t->outbound && t->host == h; }));
    };
    auto evictFrom = [&](const std::string& h) {
        auto it = evictionCandidate(h);
        if (it == setups_.end())
            return false;
        evicted.push_back((*it)->token);
        setups_.erase(it);
        return true;
    };
    // The host's own bound comes first, as that eviction also frees a place in the total: with 64
    // held, 8 of them by this host, one of its own goes and no other host loses any. A bound of 0
    // leaves nothing to evict, which ends the loop.
    while (countOf(host) >= caps_.acceptedPerHost && evictFrom(host)) { }
    while (accepted() >= caps_.accepted && evictFrom("")) { }
    auto t = std::make_shared<Setup>();
    t->host = host;
    t->token = parent.child();
    t->seq = ++seq_;
    setups_.push_back(t);
    return t;
}

SetupTable::Ticket SetupTable::addDial(const std::string& host, bool hint, const CancelToken& parent)
{
    if (dials() >= caps_.dials)
        return nullptr;
    // Hints count towards both bounds: with the defaults of 16 and 8, eight places stay for other
    // dials.
    if (hint) {
        const auto hints = std::count_if(setups_.begin(), setups_.end(), [](const Ticket& t) { return t->hint; });
        if (static_cast<size_t>(hints) >= caps_.hintDials)
            return nullptr;
    }
    auto t = std::make_shared<Setup>();
    t->host = host;
    t->outbound = true;
    t->hint = hint;
    t->token = parent.child();
    t->seq = ++seq_;
    setups_.push_back(t);
    return t;
}

void SetupTable::remove(const Ticket& t)
{
    // Matches by pointer, so a ticket that was already evicted finds nothing to remove.
    setups_.remove(t);
}

bool SetupTable::sameLink(const Setup& s, const NodeID& peer, const std::string& host) const
{
    // Once the peer is known the host no longer counts, so two nodes on one host are told apart.
    return s.peer ? *s.peer == peer : s.host == host;
}

bool SetupTable::pendingFor(const NodeID& peer, const std::string& host, const Ticket& except) const
{
    return std::any_of(
        setups_.begin(), setups_.end(), [&](const Ticket& t) { return t != except && sameLink(*t, peer, host); });
}

bool SetupTable::rivalPending(const Ticket& self) const
{
    if (!self->peer)
        return false;
    return std::any_of(setups_.begin(), setups_.end(), [&](const Ticket& t) {
        return t != self && t->outbound != self->outbound && sameLink(*t, *self->peer, self->host);
    });
}

size_t SetupTable::accepted() const
{
    return static_cast<size_t>(
        std::count_if(setups_.begin(), setups_.end(), [](const Ticket& t) { return !t->outbound; }));
}

size_t SetupTable::dials() const
{
    return static_cast<size_t>(
        std::count_if(setups_.begin(), setups_.end(), [](const Ticket& t) { return t->outbound; }));
}

} // namespace zelvipipe
