// The Linux desktop's environment: the host name as device name, the DMI product name as model,
// the XDG data and Downloads folders, the system locale, logind's wakes, the kernel's network
// changes, the portal's appearance and the window state of the application.
#pragma once

#include "shell/environment.h"
#include "shell/linux/logind_wake.h"
#include "shell/linux/netlink_watch.h"
#include "shell/linux/portal_appearance.h"

#include <QDBusConnection>

#include <vector>

namespace zelvi::shell {

class LinuxEnvironment final : public Environment {
    Q_OBJECT
public:
    // dataDir: the data directory to use; empty picks $XDG_DATA_HOME/zelvi (else
    // ~/.local/share/zelvi), created 0700.
    LinuxEnvironment(const QDBusConnection& systemBus, const QDBusConnection& sessionBus, std::string dataDir = {},
        QObject* parent = nullptr);

    std::string platform() const override { return "linux"; }
    std::string osName() const override { return "linux"; }
    bool isDesktop() const override { return true; }
    std::string deviceName() const override { return deviceName_; }
    std::string deviceModel() const override { return deviceModel_; }
    std::string dataDir() const override { return dataDir_; }
    std::string homeDir() const override { return homeDir_; }
    std::optional<std::string> downloadsDir() const override { return downloadsDir_; }
    std::optional<std::string> variable(const std::string& name) const override;
    std::optional<std::string> hostName() const override { return hostName_; }
    std::string preferredLanguage() const override { return language_; }
    bool launchedAtLogin() const override { return launchedAtLogin_; }
    Lifecycle lifecycle() const override;
    std::int64_t wakeCount() const override { return wake_->count(); }
    bool systemDark() const override { return appearance_->dark(); }
    void onLeave(LeaveHook hook) override { leaveHooks_.push_back(std::move(hook)); }

    // Runs every leave hook and calls done (on the UI thread) once all have completed or the
    // grace period is over.
    void leave(std::chrono::milliseconds grace, std::function<void()> done);

    // "<dir>/zelvi" of the XDG data home; empty without a home.
    static std::string defaultDataDir();
    // The first line of a DMI text file, trimmed; empty when unreadable.
    static std::string readTrimmedLine(const std::string& path);

private:
    std::string deviceName_;
    std::string deviceModel_;
    std::string dataDir_;
    std::string homeDir_;
    std::optional<std::string> downloadsDir_;
    std::optional<std::string> hostName_;
    std::string language_;
    bool launchedAtLogin_ { false };
    LogindWake* wake_ { nullptr };
    PortalAppearance* appearance_ { nullptr };
    NetlinkWatch* network_ { nullptr };
    std::vector<LeaveHook> leaveHooks_;
};

// The command-line flag the login item starts the program with.
inline constexpr const char* kAtLoginFlag = "--at-login";

} // namespace zelvi::shell
