/*
 * Settles on an alias and a platform label from what the environment reports, going from the most
 * specific source to a fixed table, so neither result is ever empty.
 */
#include "app/device_names.h"

#include "zelvipipe/text.h"

#include <map>

namespace zelvi {

std::string defaultDeviceAlias(const shell::Environment& env)
{
    const std::string device = env.deviceName();
    if (auto name = zelvipipe::trimSpace(device); !name.empty())
        return std::string(name);
    if (auto host = env.hostName(); host && !host->empty() && *host != "localhost") {
        std::string h = *host;
        // "studio.local" has 12 characters; cutting the last 6 leaves "studio".
        if (h.ends_with(".local"))
            h.resize(h.size() - 6);
        // "x.local" minus its ending can leave nothing; that is no name either.
        if (!h.empty())
            return h;
    }
    static const std::map<std::string, std::string> byPlatform { { "linux", "Linux" }, { "macos", "Mac" },
        { "android", "Android" }, { "windows", "PC" }, { "ios", "iPhone" } };
    auto it = byPlatform.find(env.platform());
    // "web" has a label below but no alias here, so a web device without usable names becomes
    // "Zelvi".
    return it == byPlatform.end() ? "Zelvi" : it->second;
}

PlatformNames detectPlatform(const shell::Environment& env)
{
    static const std::map<std::string, std::string> labels { { "ios", "iOS" }, { "web", "Web" }, { "linux", "Linux" },
        { "macos", "macOS" }, { "android", "Android" }, { "windows", "Windows" } };
    auto it = labels.find(env.platform());
    // An unknown platform gets lower-case "linux", distinct from the table's "Linux"; the model
    // may stay empty.
    return PlatformNames { std::string(zelvipipe::trimSpace(env.deviceModel())),
        it == labels.end() ? "linux" : it->second };
}

} // namespace zelvi
