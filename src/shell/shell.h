// The platform shell as the application core receives it: one object per concern. The shell
// outlives the core; nothing here is owned.
#pragma once

#include "shell/clipboard.h"
#include "shell/device_services.h"
#include "shell/dnssd.h"
#include "shell/environment.h"
#include "shell/files.h"
#include "shell/login_item.h"
#include "shell/notifications.h"
#include "shell/storage.h"
#include "shell/timers.h"

namespace zelvi::shell {

struct Shell {
    Environment* env { nullptr };
    KeyValueStorage* storage { nullptr };
    Timers* timers { nullptr };
    Clipboard* clipboard { nullptr };
    Notifications* notifications { nullptr };
    Files* files { nullptr };
    LoginItem* loginItem { nullptr };
    Dnssd* dnssd { nullptr };
    DeviceServices* device { nullptr };
};

} // namespace zelvi::shell
