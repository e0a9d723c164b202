/*
 * Holds three display settings behind one mutex, with a counter that goes up on each set, even to
 * an equal value. Getters return copies, so what a reader holds outlives a later change. A holder
 * of derived texts should read revision before the values: a change in between then makes the
 * texts look stale, whereas the other order could hide it.
 */
#include "locales/catalog_scope.h"

#include <utility>

namespace zelvi {

BasicCatalogScope::BasicCatalogScope(
    std::string preferredLanguage, std::shared_ptr<const TranslationOverlay> overlay, std::string hourCycle)
    : preferred_(std::move(preferredLanguage))
    , overlay_(std::move(overlay))
    , hourCycle_(std::move(hourCycle))
{
}

std::string BasicCatalogScope::preferredLanguage() const
{
    std::lock_guard lock(mu_);
    return preferred_;
}

std::shared_ptr<const TranslationOverlay> BasicCatalogScope::overlay() const
{
    std::lock_guard lock(mu_);
    return overlay_;
}

std::string BasicCatalogScope::hourCycle() const
{
    std::lock_guard lock(mu_);
    return hourCycle_;
}

void BasicCatalogScope::setPreferredLanguage(std::string tag)
{
    std::lock_guard lock(mu_);
    preferred_ = std::move(tag);
    // Raised under the lock after the value is stored, so whoever sees the new number also reads
    // the new value.
    revision_.fetch_add(1, std::memory_order_acq_rel);
}

void BasicCatalogScope::setOverlay(std::shared_ptr<const TranslationOverlay> overlay)
{
    std::shared_ptr<const TranslationOverlay> old;
    {
        std::lock_guard lock(mu_);
        // The old overlay is released outside the lock: its destructor is not ours.
        old = std::exchange(overlay_, std::move(overlay));
        revision_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void BasicCatalogScope::setHourCycle(std::string hourCycle)
{
    std::lock_guard lock(mu_);
    hourCycle_ = std::move(hourCycle);
    revision_.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace zelvi
