// The Linux desktop shell: every concern put together, on the buses and folders of the session.
#pragma once

#include "shell/linux/autostart_login_item.h"
#include "shell/linux/avahi_dnssd.h"
#include "shell/linux/desktop_device_services.h"
#include "shell/linux/fdo_notifications.h"
#include "shell/linux/json_file_storage.h"
#include "shell/linux/linux_environment.h"
#include "shell/linux/linux_files.h"
#include "shell/linux/qt_clipboard.h"
#include "shell/linux/qt_timers.h"
#include "shell/shell.h"

#include <QDBusConnection>

#include <memory>

namespace zelvi::shell {

struct LinuxShellOptions {
    // D-Bus addresses; empty: the session's system and session buses.
    QString systemBusAddress;
    QString sessionBusAddress;
    std::string dataDir; // empty: the XDG data folder
    std::string program; // the executable the login item starts; empty: this one
};

class LinuxShell {
public:
    explicit LinuxShell(LinuxShellOptions options = {});
    ~LinuxShell();
    LinuxShell(const LinuxShell&) = delete;
    LinuxShell& operator=(const LinuxShell&) = delete;

    Shell shell();
    LinuxEnvironment& environment() { return *env_; }
    JsonFileStorage& storage() { return *storage_; }
    const QDBusConnection& sessionBus() const { return sessionBus_; }

private:
    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    std::unique_ptr<LinuxEnvironment> env_;
    std::unique_ptr<JsonFileStorage> storage_;
    QtTimers timers_;
    std::unique_ptr<QtClipboard> clipboard_;
    std::unique_ptr<FdoNotifications> notifications_;
    std::unique_ptr<LinuxFiles> files_;
    std::unique_ptr<AutostartLoginItem> loginItem_;
    std::unique_ptr<AvahiDnssd> dnssd_;
    DesktopDeviceServices device_;
};

} // namespace zelvi::shell
