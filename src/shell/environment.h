// What the application core learns about the device and the session it runs in: names, folders,
// the platform, and the few values that change while it runs (lifecycle, system wakes, network,
// appearance). Names, folders and variables are fixed at construction and may be read from any
// thread; the changing values are read on the UI thread, and each change is announced there by
// the signal beside it.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelvi::shell {

// Whether a window of the application is in front (active), visible but not in front (inactive),
// or neither (background).
enum class Lifecycle { Active, Inactive, Background };

class Environment : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // "linux", "macos", "windows", "android", "ios" or "web".
    virtual std::string platform() const = 0;
    // The operating system's own name for itself; "ios" on iOS, where the platform may differ.
    virtual std::string osName() const = 0;
    virtual bool isDesktop() const = 0;
    // As the system reports them; may be empty or padded.
    virtual std::string deviceName() const = 0;
    virtual std::string deviceModel() const = 0;
    // The per-user data directory, created with owner-only permissions; empty when there is none.
    virtual std::string dataDir() const = 0;
    // The user's home directory; empty when unknown.
    virtual std::string homeDir() const = 0;
    // The user's Downloads folder; nothing when the platform names none.
    virtual std::optional<std::string> downloadsDir() const = 0;
    // An environment variable of the process; nothing when it is unset.
    virtual std::optional<std::string> variable(const std::string& name) const = 0;
    // The machine's host name; nothing when it cannot be read.
    virtual std::optional<std::string> hostName() const = 0;
    // The user's preferred language as a BCP 47 tag ("en-GB"); empty when none is known.
    virtual std::string preferredLanguage() const = 0;
    // True when the process was started by the login item.
    virtual bool launchedAtLogin() const = 0;

    virtual Lifecycle lifecycle() const = 0;
    // Counts the system's wakes from sleep since start (desktop).
    virtual std::int64_t wakeCount() const = 0;
    // The system appearance is dark.
    virtual bool systemDark() const = 0;

    // A clean-up step run when the application leaves: the hook gets a completion to call once
    // its clean-up is done; the process ends after every hook has completed (or a grace period).
    using LeaveHook = std::function<void(std::function<void()> done)>;
    virtual void onLeave(LeaveHook hook) = 0;

signals:
    void lifecycleChanged();
    void wakeCountChanged();
    void systemDarkChanged();
    void preferredLanguageChanged();
    // The network changed: once per settled change of the device's addresses or links.
    void networkChanged(bool online, bool metered);
};

} // namespace zelvi::shell
