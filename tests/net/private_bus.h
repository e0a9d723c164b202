// A D-Bus daemon of the test's own, never the machine's: a permissive configuration of the
// system or session type listening on a socket in a folder the test gives. Started on this host
// (start) or inside a lab host (the configuration alone, for NetnsLab::spawn).
#pragma once

#include "netns.h"

#include <memory>
#include <string>

namespace zelvi::nettest {

// Writes dir/bus.conf for a bus of the given type ("system" or "session") listening on
// dir/bus.socket; returns the configuration's path.
std::string writeBusConfig(const std::string& dir, const std::string& type);
// "unix:path=dir/bus.socket".
std::string busAddress(const std::string& dir);
// Waits until the bus's socket accepts connections.
bool waitForBus(const std::string& dir, Deadline deadline);

class PrivateBus {
public:
    // Empty when dbus-daemon cannot be started here; a sentence for GTEST_SKIP otherwise.
    static std::string unavailableReason();
    // Starts a daemon; nothing (with a reason in *error) when it did not come up.
    static std::unique_ptr<PrivateBus> start(const std::string& dir, const std::string& type, std::string* error);

    const std::string& address() const { return address_; }

private:
    PrivateBus() = default;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

} // namespace zelvi::nettest
