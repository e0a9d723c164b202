// The Android resident service as the keep-alive manager holds it. The platform calls on it are
// made one at a time, under a lock of its own, and once it is stopped it takes no more updates:
// an update thread that took the service just before it was stopped finds it stopped instead of
// reaching the platform.
#pragma once

#include "shell/device_services.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zelvi {

class residentService {
public:
    explicit residentService(std::unique_ptr<shell::DataSyncService> service);

    // Running on the platform and not stopped here; never waits for an update or a stop.
    bool active() const;
    // Hands the note to the platform unless the service was stopped; waits for a stop under way.
    void update(const shell::ServiceNote& note);
    // Stops the service once it has taken the update under way, if any; repeatable.
    void stop();

private:
    std::mutex callMu_; // held while a platform call runs; never taken with the manager's lock
    std::atomic<bool> stopped_ { false };
    const std::unique_ptr<shell::DataSyncService> service_;
};

} // namespace zelvi
