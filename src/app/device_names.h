// How the device names itself: the alias peers see when the preferences hold none, and the model
// and platform label sent in the hello record.
#pragma once

#include "shell/environment.h"

#include <string>

namespace zelvi {

// The device name, else the host name (not "localhost", without a trailing ".local"), else a
// name from the platform ("Linux", "Mac", "Android", "PC", "iPhone", "Zelvi").
std::string defaultDeviceAlias(const shell::Environment& env);

struct PlatformNames {
    std::string Model; // the device model, trimmed; may be empty
    std::string Label; // "Linux", "macOS", "Windows", "Android", "iOS", "Web"; "linux" otherwise
};
PlatformNames detectPlatform(const shell::Environment& env);

} // namespace zelvi
