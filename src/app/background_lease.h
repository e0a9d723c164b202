// Background time after the application left the front. On iOS the system grants a little of it
// and takes it back when it pleases; the lease asks for it, remembers what to do when it is
// withdrawn, and gives it back when the application returns. Every other platform takes the
// no-op lease.
#pragma once

#include "shell/device_services.h"

#include <functional>
#include <memory>

namespace zelvi {

// Acquire takes a lease (or keeps the one held) and remembers onExpire, to run when the platform
// withdraws the time; Release gives the lease back. UI thread only.
class backgroundLease {
public:
    virtual ~backgroundLease() = default;
    virtual void Acquire(std::function<void()> onExpire) = 0;
    virtual void Release() = 0;
};

class noopBackgroundLease final : public backgroundLease {
public:
    void Acquire(std::function<void()>) override { }
    void Release() override { }
};

// The lease over the shell's background time. At most one grant is held: a second Acquire only
// replaces the expiry action. After an expiry the lease is free again.
class systemBackgroundLease final : public backgroundLease {
public:
    explicit systemBackgroundLease(shell::DeviceServices& device)
        : device_(device)
    {
    }
    ~systemBackgroundLease() override { Release(); }
    systemBackgroundLease(const systemBackgroundLease&) = delete;
    systemBackgroundLease& operator=(const systemBackgroundLease&) = delete;

    void Acquire(std::function<void()> onExpire) override;
    void Release() override;

private:
    struct Grant {
        std::function<void()> onExpire;
        std::function<void()> giveBack;
    };
    void expired(const std::shared_ptr<Grant>& grant);

    shell::DeviceServices& device_;
    std::shared_ptr<Grant> held_;
};

} // namespace zelvi
