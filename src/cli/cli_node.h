// The node behind every command: a Bus configured from the command line, whose callbacks become
// printed events. It turns the Bus's complete peer lists into peer-up and peer-down events,
// stores received clipboard images, reports what did not arrive, refuses peers outside the allow
// list, keeps dialling the --connect endpoints that are not linked, and wakes the main loop
// whenever the peer list changes.
#pragma once

#include "endpoint.h"
#include "event_printer.h"
#include "signal_watch.h"

#include "zelvipipe/bus.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvi::cli {

struct NodeSettings {
    zelvipipe::IdentityPtr identity;
    std::string alias;
    std::string receiveDir; // empty: nothing can be stored
    bool accept { false };  // false refuses incoming files and clipboard items
    bool discovery { true };
    std::optional<Endpoint> listen;   // none: port 53319, else a free port
    std::vector<Endpoint> connect;    // hosts already numeric
    std::set<zelvipipe::NodeID> allow; // empty: every peer may send
    bool keepAttributes { false }; // received files keep the sender's modification time and executable bit
    bool sayPortFallback { false }; // tell on stderr when 53319 was taken
};

inline constexpr const char* kNotAllowed = "sender not on the receiver's allow list";

inline constexpr auto kRedialEvery = std::chrono::seconds(2);
inline constexpr const char* kModel = "zelvi-cli";

class CliNode {
public:
    CliNode(EventPrinter& printer, const Wakeup& wakeup) : printer_(printer), wakeup_(wakeup) {}
    CliNode(const CliNode&) = delete;
    CliNode& operator=(const CliNode&) = delete;
    ~CliNode() { stop(); }

    // Starts the Bus, prints "listening" and dials the --connect endpoints.
    zelvipipe::Status start(NodeSettings settings);
    // Stops the Bus: every transfer is aborted and its part file removed. Not from a callback.
    void stop();

    bool running() const { return bus_ != nullptr; }
    zelvipipe::Bus& bus() { return *bus_; }
    std::vector<zelvipipe::PeerInfo> peers() const;
    // The --connect endpoints, hosts numeric.
    const std::vector<Endpoint>& connectEndpoints() const { return settings_.connect; }
    // Dials each --connect endpoint whose address no linked peer has.
    void redial();

private:
    void onPeersChanged(const std::vector<zelvipipe::PeerInfo>& reported);
    void onClipImage(const zelvipipe::PeerInfo& from, const zelvipipe::Bytes& png);

    EventPrinter& printer_;
    const Wakeup& wakeup_;
    NodeSettings settings_;
    std::unique_ptr<zelvipipe::Bus> bus_;
    // Set when stopping begins: the sessions the stop closes are no peer-down events.
    std::atomic<bool> stopping_ { false };

    std::mutex mu_; // known_, and the order of peer events
    std::map<zelvipipe::NodeID, zelvipipe::PeerInfo> known_;
};

} // namespace zelvi::cli
