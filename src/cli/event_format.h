// The events and results zelvi-cli prints, each in two forms: one line of text, and one JSON
// object with "event" first. Building them is pure; EventPrinter decides which form goes out.
#pragma once

#include "zelvipipe/hello.h"
#include "zelvipipe/node_id.h"
#include "zelvipipe/stream_types.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zelvi::cli {

struct Event {
    std::string name;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object(); // without "event"
    std::string text;                                                 // without the newline
};

Event listeningEvent(int port, const zelvipipe::NodeID& id, const std::string& alias,
                     const std::vector<std::string>& addresses);
Event peerUpEvent(const zelvipipe::PeerInfo& p);
Event peerDownEvent(const zelvipipe::PeerInfo& p);
Event progressEvent(const zelvipipe::TransferProgress& p);
Event fileEvent(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& f);
Event textEvent(const zelvipipe::PeerInfo& from, const std::string& text);
Event imageEvent(const zelvipipe::PeerInfo& from, std::int64_t bytes, const std::string& path);

// Results of the one-shot commands. `target` is the peer's alias or "all peers"; `targetID` the
// peer's NodeID hex or "all".
Event sentEvent(size_t files, std::int64_t bytes, const std::string& target, const std::string& targetID);
Event textSentEvent(size_t bytes, const std::string& target, const std::string& targetID);
Event peersEvent(const std::vector<zelvipipe::PeerInfo>& peers);
Event errorEvent(const std::string& message);

// key=value for a text line, the value made printable and quoted when it would not read as one
// word.
std::string keyValueText(std::string_view key, std::string_view value);

// {"event":NAME,...} on one line; text that is not UTF-8 is replaced, never thrown over.
std::string jsonLine(const Event& e);

// 1536 -> "1.5 KiB"; below 1024 "N B".
std::string humanBytes(double bytes);

} // namespace zelvi::cli
