// The discovery doctor: a diagnosis that a caller runs on demand to learn why this node and the
// others on the LAN do or do not find each other. It looks at the interfaces the link would use,
// the discovery port and who holds it, the local packet filter, the beacons that arrive while it
// sends a burst of its own, a sweep of the neighbourhood and a link set-up with every peer found,
// and reports each result as a finding: a stable code, a severity, the facts and a remedy.
//
// It runs beside a node of this host (sharing the discovery port as the radar does, listening
// elsewhere when the node holds the TCP port) or without one. It never uses the node's identity:
// the caller hands it one of its own.
#pragma once

#include "cancel.h"
#include "identity.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvipipe {

// Most serious first; findings are reported in this order.
enum class Severity { Problem, Warning, Info, Ok };

// "problem", "warning", "info", "ok".
std::string_view severityName(Severity s);

struct Finding {
    std::string Code; // stable, for scripts and tests ("udp-blocked-between-peers")
    Severity Level { Severity::Info };
    std::string Summary; // one line: what was found
    std::vector<std::pair<std::string, std::string>> Facts;
    std::string Remedy; // one line: what to do; empty when nothing is to be done

    Finding& fact(std::string key, std::string value)
    {
        Facts.emplace_back(std::move(key), std::move(value));
        return *this;
    }
};

// Stable sort by severity, keeping the order of the probes within one severity.
void sortFindings(std::vector<Finding>& findings);

inline constexpr auto kDefaultListenWindow = std::chrono::seconds(5);

struct DiagnosisConfig {
    IdentityPtr Identity; // required; never the identity of a running node
    std::string Alias; // what peers see in the doctor's beacons and hello
    std::string Model;
    std::string Platform;
    // How long beacons are listened for; the sweep runs meanwhile, the link set-ups after it.
    std::chrono::milliseconds Listen { kDefaultListenWindow };
};

struct Diagnosis {
    std::vector<Finding> Findings; // most serious first
    int PeersFound { 0 }; // endpoints heard by beacon or answering the sweep
    int PeersLinked { 0 }; // of those, the ones whose link set-up completed
};

// Runs every probe and returns when all have ended: about Listen plus the link set-ups, or soon
// after the token is done (what was learned until then is reported). Fails only without an
// identity.
Result<Diagnosis> RunDiagnosis(const DiagnosisConfig& cfg, const CancelToken& token);

} // namespace zelvipipe
