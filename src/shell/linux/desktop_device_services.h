// The mobile-only services on a desktop: there is nothing to keep awake, no haptics, no
// background time to ask for, no resident service and no share target, so each does nothing.
#pragma once

#include "shell/device_services.h"

namespace zelvi::shell {

class DesktopDeviceServices final : public DeviceServices {
public:
    std::function<void()> keepAwake(const std::string&, bool) override
    {
        return [] {};
    }
    void haptic(int) override { }
    void onBackgroundRefresh(BackgroundHandler) override { }
    void onBackgroundProcessing(BackgroundHandler) override { }
    bool hasBackgroundRefreshHost() const override { return false; }
    zelvipipe::Status scheduleBackgroundRefresh(std::chrono::seconds) override
    {
        return zelvipipe::fail("no background refresh on this platform");
    }
    std::function<void()> beginBackgroundTime(std::function<void()>) override
    {
        return [] {};
    }
    bool dataSyncSupported() const override { return false; }
    zelvipipe::Result<std::unique_ptr<DataSyncService>> startDataSync(
        const ServiceNote&, bool, std::function<void()>) override
    {
        return zelvipipe::fail("no data-sync service on this platform");
    }
    void onSharedItems(std::function<void(std::vector<SharedItem>)>) override { }
};

} // namespace zelvi::shell
