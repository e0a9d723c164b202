// The events and results zelvi-cli prints, each in two forms: one line of text, and one JSON
// object with "event" first. Building them is pure; EventPrinter decides which form goes out.
#pragma once

#include "zelvipipe/hello.h"
#include "zelvipipe/inbound_failure.h"
#include "zelvipipe/node_id.h"
#include "zelvipipe/stream_types.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zelvi::cli {

// Where an event belongs: results on stdout; diagnostics (what a quiet run leaves out) and
// problems on stderr, unless the output is JSON, which puts every event on stdout.
enum class EventKind { Result, Info, Problem };

struct Event {
    std::string name;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object(); // without "event"
    std::string text;                                                 // without the newline
    EventKind kind { EventKind::Result };
};

// What one send achieved: files delivered to every target, of how many given.
struct SendSummary {
    size_t files { 0 };
    size_t of { 0 };
    std::int64_t bytes { 0 }; // of the delivered files, each counted once
    std::string target;       // the peer's alias, or "all peers"
    std::string targetID;     // the peer's NodeID hex, or "all"
    std::vector<std::pair<std::string, std::string>> skipped; // path, reason
};

Event listeningEvent(int port, const zelvipipe::NodeID& id, const std::string& alias,
                     const std::vector<std::string>& addresses);
Event peerUpEvent(const zelvipipe::PeerInfo& p);
Event peerDownEvent(const zelvipipe::PeerInfo& p);
Event progressEvent(const zelvipipe::TransferProgress& p);
Event fileEvent(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& f);
Event textEvent(const zelvipipe::PeerInfo& from, const std::string& text);
Event imageEvent(const zelvipipe::PeerInfo& from, std::int64_t bytes, const std::string& path);
// "refused", "failed" or "aborted".
Event inboundFailureEvent(const zelvipipe::PeerInfo& from, const zelvipipe::InboundFailure& f);

// Results of the one-shot commands. `target` is the peer's alias or "all peers"; `targetID` the
// peer's NodeID hex or "all".
Event sentEvent(const SendSummary& s);
// A text has no acknowledgement on the wire: the result says it was handed to the link.
Event textSentEvent(size_t bytes, const std::string& target, const std::string& targetID);
Event peersEvent(const std::vector<zelvipipe::PeerInfo>& peers);
Event errorEvent(const std::string& message, bool usage = false);

// key=value for a text line, the value made printable and quoted when it would not read as one
// word.
std::string keyValueText(std::string_view key, std::string_view value);

// {"event":NAME,...} on one line; text that is not UTF-8 is replaced, never thrown over.
std::string jsonLine(const Event& e);

// 1536 -> "1.5 KiB"; below 1024 "N B".
std::string humanBytes(double bytes);

} // namespace zelvi::cli
