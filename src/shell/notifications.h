// System notifications and the permissions the application asks for. Answers arrive later, on
// the UI thread.
#pragma once

#include <functional>
#include <string>

namespace zelvi::shell {

enum class PermissionState { Granted, Denied, Undetermined, Limited, Unsupported };

struct Notification {
    std::string ID;
    std::string Title;
    std::string Body;
    bool Silent { true };
};

class Notifications {
public:
    virtual ~Notifications() = default;

    virtual void show(const Notification& n) = 0;
    // The notification permission; with prompt, the user may be asked.
    virtual void notificationPermission(bool prompt, std::function<void(PermissionState)> done) = 0;
    // Requests a named permission ("local-network"), prompting where the platform does.
    virtual void requestPermission(const std::string& name, std::function<void(PermissionState)> done) = 0;
    // The state of a named permission, without prompting.
    virtual void permissionStatus(const std::string& name, std::function<void(PermissionState)> done) = 0;
    // Opens the system settings page of a named permission.
    virtual void openPermissionSettings(const std::string& name) = 0;
};

} // namespace zelvi::shell
