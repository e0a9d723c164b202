// The command line of zelvi-cli: which command runs, with which options. Parsing is pure, so that
// usage errors (exit status 2) can be tested without starting a node.
#pragma once

#include "endpoint.h"

#include "zelvipipe/errors.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvi::cli {

enum class Command { None, Daemon, Send, Text, Peers, Doctor };

std::string_view commandName(Command c);

inline constexpr auto kDefaultWait = std::chrono::seconds(10);
// doctor: how long it listens for beacons.
inline constexpr auto kDefaultDoctorWait = std::chrono::seconds(5);

struct CliOptions {
    Command command { Command::None };
    bool help { false }; // print the help of `command` (the general help for None)
    bool version { false };
    std::optional<std::string> alias;
    std::optional<std::string> identityDir;
    std::optional<std::string> receiveDir;
    std::optional<Endpoint> listen;
    std::vector<Endpoint> connect;
    bool noDiscovery { false };
    std::optional<std::string> to;
    std::chrono::milliseconds wait { kDefaultWait };
    std::optional<int> minPeers; // send, text: 1 when not given; peers: wait the whole --wait
    bool noAccept { false };
    bool json { false };
    std::vector<std::string> operands; // send: the paths; text: the text
};

// Parses the arguments after the program name. Every error is a usage error whose message is one
// sentence for stderr.
zelvipipe::Result<CliOptions> parseArgs(const std::vector<std::string>& args);

} // namespace zelvi::cli
