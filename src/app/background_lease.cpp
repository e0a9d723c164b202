#include "app/background_lease.h"

#include <utility>

namespace zelvi {

void systemBackgroundLease::Acquire(std::function<void()> onExpire)
{
    if (held_) {
        held_->onExpire = std::move(onExpire);
        return;
    }
    auto grant = std::make_shared<Grant>();
    grant->onExpire = std::move(onExpire);
    held_ = grant;
    // The grant is owned by held_ alone: once it is released or replaced, a late expiry from the
    // system finds nothing to do.
    auto giveBack = device_.beginBackgroundTime([this, weak = std::weak_ptr<Grant>(grant)] {
        if (auto g = weak.lock())
            expired(g);
    });
    grant->giveBack = std::move(giveBack);
}

void systemBackgroundLease::expired(const std::shared_ptr<Grant>& grant)
{
    if (held_ != grant)
        return;
    held_.reset();
    if (grant->onExpire)
        grant->onExpire();
}

void systemBackgroundLease::Release()
{
    auto grant = std::exchange(held_, nullptr);
    if (grant && grant->giveBack)
        grant->giveBack();
}

} // namespace zelvi
