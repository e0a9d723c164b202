/*
 * Passes update and stop to the owned service under one lock, while active reads the atomic flag
 * without it.
 */
#include "app/resident_service.h"

namespace zelvi {

residentService::residentService(std::unique_ptr<shell::DataSyncService> service)
    : service_(std::move(service))
{
}

bool residentService::active() const
{
    return !stopped_.load() && service_->active();
}

void residentService::update(const shell::ServiceNote& note)
{
    std::lock_guard lock(callMu_);
    if (!stopped_.load())
        (void)service_->update(note);
}

void residentService::stop()
{
    std::lock_guard lock(callMu_);
    // The exchange returns the old value, so a repeated stop does not reach the service again.
    if (!stopped_.exchange(true))
        service_->stop();
}

} // namespace zelvi
