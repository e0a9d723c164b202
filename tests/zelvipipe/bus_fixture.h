// Buses on loopback for mesh tests: each listens on 127.0.0.1 at a port of its own and records
// what its callbacks report.
#pragma once

#include "test_support.h"

#include "zelvipipe/bus.h"

#include <mutex>
#include <vector>

namespace zelvitest {

struct BusProbe {
    std::mutex mu;
    std::vector<std::vector<PeerInfo>> peerLists;
    std::vector<std::string> endpoints;
    std::vector<std::string> texts;
    std::vector<Bytes> images;
    std::vector<ReceivedFile> files;
    std::vector<TransferProgress> progress;
    std::vector<InboundFailure> failures;

    size_t peerReports()
    {
        std::lock_guard lock(mu);
        return peerLists.size();
    }
    std::vector<PeerInfo> lastPeers()
    {
        std::lock_guard lock(mu);
        return peerLists.empty() ? std::vector<PeerInfo> {} : peerLists.back();
    }
    template <typename T>
    std::vector<T> copy(const std::vector<T>& v)
    {
        std::lock_guard lock(mu);
        return v;
    }
};

struct TestBus {
    IdentityPtr identity;
    std::shared_ptr<BusProbe> probe = std::make_shared<BusProbe>();
    TempDir receiveDir;
    std::unique_ptr<Bus> bus; // after the folder: stopped before it goes away

    int port() const { return bus->Port(); }
    void connectTo(const TestBus& other) { bus->ConnectEndpoint("127.0.0.1", other.port()); }
};

struct TestBusOptions {
    std::string alias { "node" };
    bool radar { false };
    std::string addr { "127.0.0.1:0" };
    IdentityPtr identity; // fresh when empty
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::vector<std::string> knownEndpoints;
    bool accept { true };
    std::function<std::string(const NodeID&)> inboundRefusal;
    bool keepModTimes { false };
    bool keepModes { false };
    // Runs on the session's reader before a received text is recorded; a test holds it up there.
    std::function<void(const std::string&)> beforeText;
};

std::unique_ptr<TestBus> startTestBus(const TestBusOptions& opts = {});

// A file of a batch whose content is held in memory.
OutgoingFile memoryFile(const std::string& name, const std::string& content, bool clipboard = false);

} // namespace zelvitest
