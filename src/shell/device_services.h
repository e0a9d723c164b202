// What mobile platforms offer to keep an application working and to reach it: keep-awake
// requests, haptics, background refresh and processing time, the Android data-sync foreground
// service and the share target. On desktops they do nothing.
#pragma once

#include "zelvipipe/errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zelvi::shell {

// The notification of the resident service.
struct ServiceNote {
    std::string Title;
    std::string Body;
    int Current { 0 };
    int Total { 0 };
    bool Indeterminate { false };
};

class DataSyncService {
public:
    virtual ~DataSyncService() = default;
    virtual bool active() const = 0;
    virtual zelvipipe::Status update(const ServiceNote& note) = 0;
    virtual void stop() = 0;
};

// An item another application shared into this one.
struct SharedItem {
    std::string Path;
    std::string Name;
    std::string MIME;
    std::string Text;
};

class DeviceServices {
public:
    virtual ~DeviceServices() = default;

    // Keeps the device awake until the returned callable is called.
    virtual std::function<void()> keepAwake(const std::string& reason, bool keepDisplayOn) = 0;
    // Kinds 1 to 9.
    virtual void haptic(int kind) = 0;

    // A handler runs with a stop token that fires when the granted time is withdrawn.
    using BackgroundHandler = std::function<zelvipipe::Status(std::stop_token)>;
    virtual void onBackgroundRefresh(BackgroundHandler handler) = 0;
    virtual void onBackgroundProcessing(BackgroundHandler handler) = 0;
    virtual bool hasBackgroundRefreshHost() const = 0;
    virtual zelvipipe::Status scheduleBackgroundRefresh(std::chrono::seconds minimumInterval) = 0;

    // Background time after the application left the front (iOS): the system lets it run a
    // little longer and calls onExpire on the UI thread when it withdraws that time. The returned
    // callable gives the time back early; it does nothing once onExpire has run.
    virtual std::function<void()> beginBackgroundTime(std::function<void()> onExpire) = 0;

    virtual bool dataSyncSupported() const = 0;
    // Called from worker threads. onTimeout may run on any thread.
    virtual zelvipipe::Result<std::unique_ptr<DataSyncService>> startDataSync(
        const ServiceNote& note, bool wakeLock, std::function<void()> onTimeout)
        = 0;

    // Items shared into the application; handed over on the UI thread.
    virtual void onSharedItems(std::function<void(std::vector<SharedItem>)> handler) = 0;
};

} // namespace zelvi::shell
