// What the doctor concludes about the other nodes from what it gathered: the beacons heard, the
// endpoints that answered the sweep, the nodes that dialled back after its own beacons, and the
// link set-ups it made. Pure, so that every conclusion can be checked on made-up evidence.
#pragma once

#include "beacon_listener.h"
#include "diagnose_link.h"
#include "diagnosis.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvipipe {

struct DiscoveryEvidence {
    std::vector<IPv4> OwnAddresses; // every IPv4 address of this host
    std::chrono::milliseconds Listen { 0 };
    bool Listened { false }; // the discovery port could be bound to hear beacons
    bool BeaconsSent { false }; // the doctor's own burst went out
    bool Answerable { false }; // the doctor listened for nodes dialling back after its beacons
    size_t SweepTargets { 0 };
    std::vector<HeardBeacon> Heard;
    std::set<std::string> SweepAnswers; // hosts that accepted a TCP probe on port 53319
    std::set<std::string> DialledBack; // hosts that connected to the doctor after its beacons
    std::map<std::string, LinkAttempt> Links; // by endpoint "host:port"
};

struct PeerEndpoint {
    std::string Host;
    int Port { 0 };
    std::string text() const;
};

// The endpoints to set a link up with: every beacon sender and sweep answer that is not this
// host, at the port its beacon announces (53319 for the sweep's), each once.
std::vector<PeerEndpoint> peerEndpoints(const DiscoveryEvidence& e);

struct PeerReport {
    std::vector<Finding> Findings;
    int Found { 0 };
    int Linked { 0 };
};

PeerReport peerFindings(const DiscoveryEvidence& e);

} // namespace zelvipipe
