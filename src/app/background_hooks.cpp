#include "app/background_hooks.h"

#include <condition_variable>
#include <mutex>

namespace zelvi {

namespace {

zelvipipe::Status waitUntilWithdrawn(std::stop_token stop)
{
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return {};
}

} // namespace

void registerBackgroundHooks(shell::DeviceServices& device)
{
    device.onBackgroundRefresh(waitUntilWithdrawn);
    device.onBackgroundProcessing(waitUntilWithdrawn);
}

} // namespace zelvi
