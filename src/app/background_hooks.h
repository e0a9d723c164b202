// The entry point's background handlers: when the platform grants background time they keep the
// process alive until it is withdrawn and report success; the running link does the work.
#pragma once

#include "shell/device_services.h"

namespace zelvi {

void registerBackgroundHooks(shell::DeviceServices& device);

} // namespace zelvi
