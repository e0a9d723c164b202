/*
 * Runs a dbus-daemon on a configuration of the test's own and hands back its address once the
 * socket answers. Starting writes the configuration, spawns the daemon, polls the socket and only
 * then fills in the address. The configuration, the poll and the address each build the path
 * dir/bus.socket on their own, so a change to that name must be made in all three.
 */
#include "private_bus.h"

#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zelvi::nettest {

std::string writeBusConfig(const std::string& dir, const std::string& type)
{
    const std::string path = dir + "/bus.conf";
    std::ofstream f(path);
    f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>"
      << type << "</type>\n  <listen>unix:path=" << dir << "/bus.socket</listen>\n"
      << "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "    <allow send_type=\"signal\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
    return path;
}

std::string busAddress(const std::string& dir)
{
    return "unix:path=" + dir + "/bus.socket";
}

bool waitForBus(const std::string& dir, Deadline deadline)
{
    const std::string path = dir + "/bus.socket";
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // The copy leaves the last byte alone, so the zeroed struct supplies the terminating NUL.
        // The folder's path must be short enough for the whole socket path to fit.
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        // A completed connect shows that the daemon is listening, which the mere presence of the
        // socket file would not.
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string PrivateBus::unavailableReason()
{
    if (!runCommand({ "dbus-daemon", "--version" }).ok())
        return "dbus-daemon is not installed; skipped";
    return {};
}

std::unique_ptr<PrivateBus> PrivateBus::start(const std::string& dir, const std::string& type, std::string* error)
{
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    const std::string conf = writeBusConfig(dir, type);
    // With --nofork the spawned child is the daemon itself, not a launcher that exits, so daemon_
    // keeps hold of the right process.
    bus->daemon_
        = spawnProcess({ "dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile" }, { dir + "/bus.log" });
    if (!waitForBus(dir, after(std::chrono::seconds(10)))) {
        // The daemon's log becomes the reason for the failure, so error must point to a string.
        std::ifstream log(dir + "/bus.log");
        *error = "dbus-daemon did not come up: " + std::string(std::istreambuf_iterator<char>(log), {});
        return nullptr;
    }
    bus->address_ = busAddress(dir);
    return bus;
}

} // namespace zelvi::nettest
