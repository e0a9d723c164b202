// Reading an nftables ruleset (the JSON of `nft -j list ruleset`) for one question: would this
// host's packet filter drop discovery traffic, UDP beacons or TCP links on port 53319, coming in
// or going out? Each base chain on the way is walked with a model of the packet; what the model
// cannot decide (a named set, a mark, a rate limit) makes the answer "may drop" instead of a
// guess either way.
#pragma once

#include "errors.h"
#include "netif.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelvipipe {

struct DiscoveryTraffic {
    bool Udp { true }; // beacons; else TCP links and sweep probes
    bool Inbound { true }; // else outbound
};

enum class FilterOutcome { Passes, MayDrop, Drops };

// One base chain that drops, or may drop, one kind of discovery traffic.
struct FilterBlock {
    DiscoveryTraffic Traffic;
    FilterOutcome Outcome { FilterOutcome::Drops };
    std::string Family, Table, Chain;
    long long Handle { -1 }; // the rule that drops; -1 for the chain's drop policy
    std::string Interface; // the interface the packet was modelled on; empty when none is known
};

struct RulesetReport {
    int Chains { 0 };
    int Rules { 0 };
    std::vector<FilterBlock> Blocks; // UDP in, UDP out, TCP in, TCP out; one per chain and kind
};

// Models the traffic on each LAN network (its interface, subnet and broadcast address), or on
// an unknown interface and addresses when there is none. Fails only on text that is not an
// nftables JSON document.
Result<RulesetReport> analyzeNftRuleset(std::string_view json, const std::vector<InterfaceNetwork>& nets);

// "udp in", "tcp out", ...
std::string trafficName(const DiscoveryTraffic& t);

} // namespace zelvipipe
