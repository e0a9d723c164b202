// The keep-alive manager: the wake lock held during transfers, the Android resident service and
// the background lease. The application object drives it from three effects (lifecycle,
// transfer, preferences); the threads that start and update the resident service and the
// service's timeout touch it only under mu, which is never held while a service starts, stops or
// updates.
#pragma once

#include "app/background_lease.h"
#include "app/resident_service.h"
#include "shell/device_services.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvi {

struct keepAliveManager {
    std::mutex mu; // guards the fields below
    // Shared so that an update thread can finish with a service that is being stopped; the
    // service itself sees to it that the stop waits for that update and that none follows.
    std::shared_ptr<residentService> androidSync;
    bool startingSync { false };
    std::function<void()> awakeRelease;
    std::unique_ptr<backgroundLease> iosLease { std::make_unique<noopBackgroundLease>() };
    // The newest note not yet handed to the service, and whether a thread is handing notes over:
    // one at a time, so that an older note never overwrites a newer one.
    std::optional<shell::ServiceNote> pendingNote;
    bool updatingSync { false };
};

} // namespace zelvi
