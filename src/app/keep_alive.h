// The keep-alive manager: the wake lock held during transfers, the Android resident service and
// the background lease. Only the lease interface and the manager's state exist so far; the
// effects that drive them are registered at start-up by setupBackgroundAndPermissions.
#pragma once

#include "shell/device_services.h"

#include <functional>
#include <memory>
#include <mutex>

namespace zelvi {

// Background time granted by the platform; the expiry callable runs when it is withdrawn.
class backgroundLease {
public:
    virtual ~backgroundLease() = default;
    virtual void Acquire(std::function<void()> onExpire) = 0;
    virtual void Release() = 0;
};

// Every platform but iOS.
class noopBackgroundLease final : public backgroundLease {
public:
    void Acquire(std::function<void()>) override { }
    void Release() override { }
};

struct keepAliveManager {
    std::mutex mu; // guards the fields below
    std::unique_ptr<shell::DataSyncService> androidSync;
    bool startingSync { false };
    std::function<void()> awakeRelease;
    std::unique_ptr<backgroundLease> iosLease { std::make_unique<noopBackgroundLease>() };
};

} // namespace zelvi
