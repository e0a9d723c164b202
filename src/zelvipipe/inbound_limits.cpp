/*
 * Keeps one ledger of admitted streams and image bytes, totalled per host and for the node, under
 * a single mutex. admit refuses on bytes first, then evicts entries until the counts fit, books
 * the newcomer and returns a Slot that grows, refreshes and finally releases that booking by id.
 * An evicted entry leaves the ledger at once while its Slot may live on, so the Slot operations
 * look their id up again and tolerate its absence.
 */
#include "inbound_limits.h"

#include <vector>

namespace zelvipipe {

using Clock = std::chrono::steady_clock;

std::shared_ptr<InboundLimits> InboundLimits::create(Caps caps)
{
    return std::shared_ptr<InboundLimits>(new InboundLimits(caps));
}

InboundLimits::Slot::~Slot()
{
    owner_->release(id_);
}

void InboundLimits::Slot::touch()
{
    std::lock_guard lock(owner_->mu_);
    if (auto it = owner_->entries_.find(id_); it != owner_->entries_.end())
        it->second.lastActive = Clock::now();
}

bool InboundLimits::Slot::grow(std::int64_t more)
{
    InboundLimits& o = *owner_;
    std::lock_guard lock(o.mu_);
    auto it = o.entries_.find(id_);
    if (it == o.entries_.end())
        return false; // evicted
    // An entry in entries_ implies a record for its host in hosts_, so this finds an existing one.
    HostLoad& load = o.hosts_[it->second.host];
    // Both bounds are tested before either total changes. With the default caps, a host holding 60
    // MiB may grow by 4 MiB to exactly 64, but not by 5.
    if (load.imageBytes + more > o.caps_.imageBytesPerHost || o.imageBytes_ + more > o.caps_.imageBytesTotal)
        return false;
    load.imageBytes += more;
    o.imageBytes_ += more;
    it->second.imageBytes += more;
    return true;
}

// Needs mu_ held and a valid iterator. The entry is erased last because its host and byte count
// are still read above, and the iterator is dead afterwards.
void InboundLimits::releaseLocked(std::map<std::uint64_t, Entry>::iterator it)
{
    auto h = hosts_.find(it->second.host);
    h->second.streams -= 1;
    h->second.imageBytes -= it->second.imageBytes;
    if (h->second.streams == 0)
        hosts_.erase(h);
    imageBytes_ -= it->second.imageBytes;
    entries_.erase(it);
}

void InboundLimits::release(std::uint64_t id)
{
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(id); it != entries_.end())
        releaseLocked(it);
}

// Needs mu_ held. The callback is moved out before the entry is erased and handed back uncalled,
// so that the caller can run it once the lock is gone. On equal times the lower id is taken, as
// the comparison is strict.
std::function<void()> InboundLimits::takeVictimLocked(const std::string& host)
{
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if ((host.empty() || it->second.host == host)
            && (victim == entries_.end() || it->second.lastActive < victim->second.lastActive))
            victim = it;
    if (victim == entries_.end())
        return nullptr;
    auto evict = std::move(victim->second.evict);
    releaseLocked(victim);
    return evict;
}

std::unique_ptr<InboundLimits::Slot> InboundLimits::admit(
    const std::string& host, std::int64_t imageBytes, std::function<void()> evict, std::string* refusal)
{
    // Declared outside the locked block so that the callbacks outlive the lock.
    std::vector<std::function<void()>> evicted;
    std::uint64_t id;
    {
        std::lock_guard lock(mu_);
        const HostLoad load = hosts_.contains(host) ? hosts_.at(host) : HostLoad {};
        // Checked ahead of the evictions, so a refused newcomer costs no other stream its place.
        if (load.imageBytes + imageBytes > caps_.imageBytesPerHost
            || imageBytes_ + imageBytes > caps_.imageBytesTotal) {
            if (refusal)
                *refusal = "zelvipipe: too many clipboard images in flight";
            return nullptr;
        }
        // At 32 streams of a cap of 32, one eviction leaves 31 and room for the newcomer. The map
        // is asked again each round because releasing a host's last stream erases its record.
        while (hosts_.contains(host) && hosts_.at(host).streams >= caps_.streamsPerHost)
            evicted.push_back(takeVictimLocked(host));
        while (entries_.size() >= caps_.streamsTotal) {
            // The host that holds most gives way, so that a flood from one host cannot push out a
            // light peer's transfer.
            std::string heaviest;
            size_t most = 0;
            for (const auto& [h, l] : hosts_)
                if (l.streams > most) {
                    most = l.streams;
                    heaviest = h;
                }
            evicted.push_back(takeVictimLocked(heaviest));
        }
        id = ++nextId_;
        entries_.emplace(id, Entry { host, imageBytes, Clock::now(), std::move(evict) });
        // Looked up only now, since the evictions above may have erased this host's record.
        HostLoad& mine = hosts_[host];
        mine.streams += 1;
        mine.imageBytes += imageBytes;
        imageBytes_ += imageBytes;
    }
    // Run without mu_: a callback that destroys its stream's Slot gets back into release, which
    // locks this non-recursive mutex.
    for (auto& e : evicted)
        if (e)
            e();
    return std::unique_ptr<Slot>(new Slot(shared_from_this(), id));
}

size_t InboundLimits::streams(const std::string& host) const
{
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    return it == hosts_.end() ? 0 : it->second.streams;
}

size_t InboundLimits::streams() const
{
    std::lock_guard lock(mu_);
    return entries_.size();
}

} // namespace zelvipipe
