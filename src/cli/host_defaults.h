// Defaults that come from the machine and the user's environment: the alias (from the host
// name, as the desktop app names a device), the platform label sent in hellos, the node key
// directory and the Downloads folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvi::cli {

// Reads an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup processEnv();

// The host name with a trailing ".local" removed; when the host name is unreadable, empty,
// "localhost" or nothing but ".local", the platform's name ("Linux" on Linux).
std::string defaultAlias(const std::optional<std::string>& hostName);
// The machine's host name, nothing when it cannot be read.
std::optional<std::string> machineHostName();

// "Linux", "macOS", ... for the hello record.
std::string platformLabel();

// $XDG_DATA_HOME/zelvi/cli-identity, else $HOME/.local/share/zelvi/cli-identity; nothing when
// neither variable is set (the caller then uses a temporary directory).
std::optional<std::string> defaultIdentityDir(const EnvLookup& env);

// The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs file, with $HOME expanded.
std::optional<std::string> downloadDirFromUserDirs(std::string_view fileText, const std::string& home);

// $XDG_DOWNLOAD_DIR, else the entry of $XDG_CONFIG_HOME (or ~/.config)/user-dirs.dirs, else
// ~/Downloads; nothing without a home directory.
std::optional<std::string> defaultReceiveDir(const EnvLookup& env);

} // namespace zelvi::cli
