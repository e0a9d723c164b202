// Helpers for multi-host tests of zelvi-cli: the JSON events of one running zelvi-cli process,
// with the set of peers it has linked, and file trees compared by SHA-256.
#pragma once

#include "netns.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvi::nettest {

using nlohmann::json;

class CliEvents {
public:
    explicit CliEvents(ChildProcess& p) : p_(p) {}

    // Reads events until one satisfies pred; that event, or nothing at the deadline or the end
    // of output. Every event read is kept and applied to the peer set.
    std::optional<json> waitFor(Deadline deadline, const std::function<bool(const json&)>& pred);
    std::optional<json> waitFor(Deadline deadline, const std::string& event);
    // Reads until the linked peers, by alias, are exactly `want` (true), or the deadline.
    bool waitForPeers(Deadline deadline, const std::set<std::string>& want);

    // The aliases of the linked peers. Two peers may share one (a daemon and a sender on one
    // host), so they are kept by NodeID.
    std::set<std::string> peers() const;
    // Lines read so far that were not one JSON object with an "event" (a --json run has none).
    const std::vector<std::string>& nonJson() const { return nonJson_; }
    // The last peer-up event per alias.
    const std::map<std::string, json>& peerUps() const { return peerUps_; }
    std::vector<json> seen(const std::string& event) const;
    std::string dump() const;
    ChildProcess& process() { return p_; }

private:
    void apply(const json& e);

    ChildProcess& p_;
    std::vector<json> events_;
    std::vector<std::string> nonJson_;
    std::map<std::string, std::string> linked_; // NodeID -> alias
    std::map<std::string, json> peerUps_;
};

// The SHA-256 (hex) of every regular file below root, by "/"-separated relative path. With
// `sendable` only what a sent folder carries: no file whose name starts with ".".
std::map<std::string, std::string> treeDigests(const std::string& root, bool sendable = false);

// Files below root whose name marks an unfinished transfer (".part.").
std::vector<std::string> partFiles(const std::string& root);

// Writes `size` bytes of reproducible pseudo-random content.
void writeRandomFile(const std::string& path, size_t size, unsigned seed);

} // namespace zelvi::nettest
