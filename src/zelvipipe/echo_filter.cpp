#include "echo_filter.h"

#include <iterator>

namespace zelvipipe {

bool EchoFilter::acceptInboundClip(const std::string& key, Clock::time_point now)
{
    if (key.empty())
        return true;
    for (auto it = inboundClips_.begin(); it != inboundClips_.end();)
        it = now - it->second > kMemory ? inboundClips_.erase(it) : std::next(it);

    auto found = inboundClips_.find(key);
    // A repeat keeps its first time, so a steady stream of relays cannot extend the window.
    if (found != inboundClips_.end() && now - found->second < kRepeatWindow)
        return false;
    inboundClips_[key] = now;
    lastInboundKey_ = key;
    return true;
}

bool EchoFilter::checkOutboundClip(const std::string& key, bool automatic, Clock::time_point now)
{
    if (key.empty() || !automatic)
        return true;
    if (key == lastInboundKey_)
        return false;
    auto found = inboundClips_.find(key);
    if (found != inboundClips_.end() && now - found->second < kMemory)
        return false;
    // The user's own newer content went out: the last received item may be sent again later.
    if (!lastInboundKey_.empty()) {
        inboundClips_.erase(lastInboundKey_);
        lastInboundKey_.clear();
    }
    return true;
}

const Error& errEchoSuppressed()
{
    static const Error e("zelvipipe: clipboard echo suppressed");
    return e;
}

} // namespace zelvipipe
