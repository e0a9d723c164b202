#include "desktop_lab.h"

#include "private_bus.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zelvi::nettest {

using namespace std::chrono_literals;

std::string desktopUnavailableReason()
{
    if (auto why = PrivateBus::unavailableReason(); !why.empty())
        return why;
    for (const char* tool : { "Xvfb", "xclip" })
        if (!runCommand({ "sh", "-c", std::string("command -v ") + tool }).ok())
            return std::string(tool) + " is not installed; skipped";
    return {};
}

bool DisplayNumber::take()
{
    for (int n = 300; n < 2300; ++n) {
        const std::string path = "/tmp/zelvi-lab-display-" + std::to_string(n) + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        // Locked, and still the file of that name: a holder ending meanwhile removes its file
        // before it lets go of the lock.
        struct stat held = {};
        struct stat named = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0
            && held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            fd_ = fd;
            number_ = n;
            path_ = path;
            return true;
        }
        ::close(fd);
    }
    return false;
}

DisplayNumber::~DisplayNumber()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str());
    ::close(fd_);
}

void storeAlias(const std::string& dataDir, const std::string& alias, const std::string& endpoint)
{
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir + "/storage.json")
        << R"({"prefs_v2":"{\"alias\":\")" << alias << R"(\")"
        << (endpoint.empty() ? "" : R"(,\"knownEndpoints\":[\")" + endpoint + R"(\"])") << R"(}"})";
}

std::unique_ptr<Desktop> startDesktop(NetnsLab& lab, int host, const std::string& dir, const std::string& alias,
    const DesktopPrograms& programs, std::string* error, const std::vector<std::string>& zelviArgs,
    const std::vector<std::string>& zelviEnv)
{
    auto d = std::make_unique<Desktop>();
    d->host = host;
    d->dir = dir;
    d->home = dir + "/home";
    std::filesystem::create_directories(d->home);
    std::filesystem::permissions(d->home, std::filesystem::perms::owner_all);

    const std::string conf = writeBusConfig(dir, "session");
    lab.spawn(host, { "dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile" }, { dir + "/dbus.log" });
    if (!waitForBus(dir, after(10s))) {
        *error = "the session bus of host " + std::to_string(host) + " did not come up";
        return nullptr;
    }
    d->sessionBus = busAddress(dir);

    if (!d->displayNumber.take()) {
        *error = "no display number is free for host " + std::to_string(host);
        return nullptr;
    }
    // Xvfb says the display number once clients can connect.
    d->display = ":" + std::to_string(d->displayNumber.value());
    auto& xvfb = lab.spawn(host,
        { "Xvfb", d->display, "-displayfd", "1", "-nolisten", "tcp", "-nolisten", "unix", "-nolock", "-screen", "0",
            "800x600x24" },
        { dir + "/xvfb.log" });
    if (!xvfb.readLine(after(15s))) {
        std::ifstream log(dir + "/xvfb.log");
        *error = "Xvfb of host " + std::to_string(host) + " did not start:\n"
            + std::string(std::istreambuf_iterator<char>(log), {});
        return nullptr;
    }

    d->notifier = &lab.spawn(
        host, { "env", "DBUS_SESSION_BUS_ADDRESS=" + d->sessionBus, programs.notifyRecorder }, { dir + "/notify.log" });
    if (!hasLine(*d->notifier, after(10s), "ready")) {
        *error = "the notification recorder of host " + std::to_string(host) + " did not start";
        return nullptr;
    }

    if (!programs.sniWatcher.empty()) {
        d->watcher = &lab.spawn(host, { "env", "DBUS_SESSION_BUS_ADDRESS=" + d->sessionBus, programs.sniWatcher },
            { dir + "/watcher.log" });
        if (!hasLine(*d->watcher, after(10s), "ready")) {
            *error = "the tray watcher of host " + std::to_string(host) + " did not start";
            return nullptr;
        }
    }

    storeAlias(d->home + "/.local/share/zelvi", alias);
    d->env = { "env", "HOME=" + d->home, "XDG_DATA_HOME=" + d->home + "/.local/share",
        "XDG_CONFIG_HOME=" + d->home + "/.config", "XDG_RUNTIME_DIR=" + d->home,
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + d->home + "/none", "DBUS_SESSION_BUS_ADDRESS=" + d->sessionBus,
        "DISPLAY=" + d->display, "QT_QPA_PLATFORM=xcb", "ZELVI_DEBUG=1" };
    d->env.insert(d->env.end(), zelviEnv.begin(), zelviEnv.end());
    std::string command = "exec " + programs.zelvi;
    for (const auto& a : zelviArgs)
        command += " '" + a + "'";
    auto argv = d->env;
    argv.insert(argv.end(), { "sh", "-c", command + " 2>&1" });
    d->zelvi = &lab.spawn(host, argv);
    return d;
}

CommandResult readClipboard(const NetnsLab& lab, const Desktop& d, const std::string& target)
{
    std::vector<std::string> argv { "xclip", "-display", d.display, "-selection", "clipboard", "-o" };
    if (!target.empty())
        argv.insert(argv.end(), { "-t", target });
    auto inside = lab.enter(d.host); // the child starts in the host
    return runCommand(argv);
}

bool waitForClipboard(
    const NetnsLab& lab, const Desktop& d, const std::string& expected, Deadline deadline, const std::string& target)
{
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = readClipboard(lab, d, target);
        if (r.ok() && r.output == expected)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

ChildProcess& setClipboard(NetnsLab& lab, const Desktop& d, const std::string& file, const std::string& target)
{
    std::vector<std::string> argv { "xclip", "-display", d.display, "-quiet", "-selection", "clipboard", "-i", file };
    if (!target.empty())
        argv.insert(argv.end(), { "-t", target });
    return lab.spawn(d.host, argv, { d.dir + "/xclip.log" });
}

bool hasLine(ChildProcess& p, Deadline deadline, const std::string& text)
{
    return p.waitForLine(deadline, [&](const std::string& l) { return l.find(text) != std::string::npos; }).has_value();
}

std::string dump(const ChildProcess& p, const std::string& errPath)
{
    std::string out;
    for (const auto& l : p.lines())
        out += "  | " + l + "\n";
    if (!errPath.empty()) {
        std::ifstream f(errPath);
        out += "  stderr:\n" + std::string(std::istreambuf_iterator<char>(f), {});
    }
    return out;
}

} // namespace zelvi::nettest
