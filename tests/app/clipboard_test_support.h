// The fixture of the clipboard and receiving tests: the application on the fake shell with its
// Bus on loopback, and peers that are plain Buses recording what reaches them.
#pragma once

#include "app_test_support.h"

#include "bus_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace zelvi::testing {

class LinkedAppTest : public ::testing::Test {
protected:
    // The application named "alpha", on the platform, with `setup` applied to its shell first.
    void start(const std::string& platform = "linux", const std::function<void(shell::FakeShell&)>& setup = {});
    zelvitest::TestBus& addPeer(const std::string& alias);
    // Waits until every thread of the application has posted its outcome, then runs it.
    void finishWork();
    // Pushes a text from the application and waits until the peer has it: whatever the
    // application sent that peer before has arrived by then.
    void pushMarker(zelvitest::TestBus& peer, const std::string& marker);
    // Sends the files from the peer to the application and waits until it has announced them.
    void sendToApp(zelvitest::TestBus& peer, std::vector<zelvipipe::OutgoingFile> files);

    static std::vector<std::string> texts(zelvitest::TestBus& peer) { return peer.probe->copy(peer.probe->texts); }

    zelvipipe::testing::TempDir dir;
    shell::FakeShell fake;
    std::vector<std::unique_ptr<zelvitest::TestBus>> peers;
    std::unique_ptr<ZelviApp> app; // after the peers: goes first
    std::unique_ptr<ToastLog> toasts;
};

} // namespace zelvi::testing
