/*
 * Works out per-machine and per-user defaults: a name for this device, a platform label, and the
 * directories for the identity and for received files. The directory functions read variables
 * through an EnvLookup argument, so a caller can pass its own lookup instead of the process
 * environment. They try their sources in a fixed order and treat a variable set to an empty string
 * like an unset one. An empty optional tells the caller that no source gave an answer.
 */
#include "host_defaults.h"

#include "zelvipipe/text.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zelvi::cli {

namespace {

std::optional<std::string> nonEmpty(const EnvLookup& env, std::string_view name)
{
    auto v = env(name);
    if (v && !v->empty())
        return v;
    return std::nullopt;
}

} // namespace

EnvLookup processEnv()
{
    // The view need not end in a NUL, which getenv requires, hence the temporary string.
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
}

std::string defaultAlias(const std::optional<std::string>& hostName)
{
    if (hostName && !hostName->empty() && *hostName != "localhost") {
        std::string name = *hostName;
        // "den.local" has 9 characters and is cut to 3, "den"; a bare ".local" becomes empty and
        // falls through to the platform name.
        if (name.ends_with(".local"))
            name.resize(name.size() - 6);
        if (!name.empty())
            return name;
    }
#if defined(__APPLE__)
    return "Mac";
#elif defined(_WIN32)
    return "PC";
#elif defined(__linux__)
    return "Linux";
#else
    return "Zelvi";
#endif
}

std::optional<std::string> machineHostName()
{
    // The array is zeroed and its last byte is withheld from gethostname, so even a truncated name
    // stays terminated.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::nullopt;
    return std::string(buf);
}

std::string platformLabel()
{
#if defined(__APPLE__)
    return "macOS";
#elif defined(_WIN32)
    return "Windows";
#else
    return "Linux";
#endif
}

std::optional<std::string> defaultIdentityDir(const EnvLookup& env)
{
    if (auto data = nonEmpty(env, "XDG_DATA_HOME"))
        return *data + "/zelvi/cli-identity";
    if (auto home = nonEmpty(env, "HOME"))
        return *home + "/.local/share/zelvi/cli-identity";
    return std::nullopt;
}

std::optional<std::string> downloadDirFromUserDirs(std::string_view fileText, const std::string& home)
{
    std::optional<std::string> found;
    std::istringstream in { std::string(fileText) };
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = zelvipipe::trimSpace(line);
        if (!l.starts_with("XDG_DOWNLOAD_DIR"))
            continue;
        // 16 is the length of XDG_DOWNLOAD_DIR. A longer variable name that begins the same way
        // fails the "=" test below.
        l.remove_prefix(16);
        l = zelvipipe::trimSpace(l);
        if (!l.starts_with("="))
            continue;
        l = zelvipipe::trimSpace(l.substr(1));
        if (l.size() < 2 || l.front() != '"' || l.back() != '"')
            continue;
        std::string value(l.substr(1, l.size() - 2));
        if (value.starts_with("$HOME"))
            value = home + value.substr(5);
        else if (!value.starts_with("/"))
            continue; // the file's format allows only $HOME-relative or absolute paths
        // With home "/home/u", "$HOME/dl/" becomes "/home/u/dl"; a lone "/" is kept.
        while (value.size() > 1 && value.ends_with("/"))
            value.pop_back();
        found = value; // the last entry wins, as when the file is sourced by a shell
    }
    return found;
}

std::optional<std::string> defaultReceiveDir(const EnvLookup& env)
{
    if (auto d = nonEmpty(env, "XDG_DOWNLOAD_DIR"))
        return d;
    auto home = nonEmpty(env, "HOME");
    if (!home)
        return std::nullopt;
    const std::string config = nonEmpty(env, "XDG_CONFIG_HOME").value_or(*home + "/.config");
    std::ifstream f(config + "/user-dirs.dirs");
    if (f) {
        std::stringstream text;
        text << f.rdbuf();
        if (auto d = downloadDirFromUserDirs(text.str(), *home))
            return d;
    }
    return *home + "/Downloads";
}

} // namespace zelvi::cli
