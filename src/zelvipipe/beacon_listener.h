// The doctor's ear for beacons: the discovery port opened as the radar opens it (address and
// port reuse, so it works beside a running node), with the arrival interface and the destination
// of every datagram, so that it can tell which peers were heard where, and whether by broadcast
// or by multicast.
#pragma once

#include "cancel.h"
#include "errors.h"
#include "netif.h"
#include "node_id.h"
#include "unique_fd.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelvipipe {

// Senders kept; forged beacons beyond this are dropped.
inline constexpr size_t kMaxHeardSenders = 256;

enum class BeaconPath { Broadcast, LimitedBroadcast, Multicast, Unicast };

// "broadcast", "limited-broadcast", "multicast", "unicast".
std::string_view beaconPathName(BeaconPath p);

// Every beacon of one sender (address and NodeID) heard so far.
struct HeardBeacon {
    IPv4 From {};
    NodeID ID;
    int Port { 0 }; // the TCP port it announces (0 in the datagram already read as 53319)
    std::string Alias;
    std::set<std::string> Interfaces; // where they arrived
    std::set<BeaconPath> Paths;
    int Count { 0 };
};

// What was heard, by sender. Pure: the listener feeds it from the socket, tests directly.
class BeaconLog {
public:
    // `own` are this host's addresses: a datagram sent to one of them came by unicast.
    explicit BeaconLog(std::vector<IPv4> own)
        : own_(std::move(own))
    {
    }

    // Records one datagram sent from `from` to `to`, arrived on `iface`. Datagrams that are no
    // beacons, and this node's own (`self`), are dropped.
    void record(const NodeID& self, ByteView datagram, const IPv4& from, const IPv4& to, const std::string& iface);
    std::vector<HeardBeacon> heard() const;

private:
    BeaconPath pathOf(const IPv4& to) const;

    const std::vector<IPv4> own_;
    mutable std::mutex mu_;
    std::vector<HeardBeacon> heard_;
};

class BeaconListener {
public:
    // Binds the discovery port and joins the group on every LAN interface that can multicast
    // (on the default interface when there is none).
    static Result<std::unique_ptr<BeaconListener>> open(
        const std::vector<InterfaceNetwork>& nets, std::vector<IPv4> ownAddresses);

    // Receives into the log until the token is done.
    void run(const NodeID& self, const CancelToken& token);
    const BeaconLog& log() const { return log_; }

private:
    BeaconListener(UniqueFd fd, std::vector<IPv4> own)
        : fd_(std::move(fd))
        , log_(std::move(own))
    {
    }

    UniqueFd fd_;
    BeaconLog log_;
};

} // namespace zelvipipe
