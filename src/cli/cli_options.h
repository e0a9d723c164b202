// The command line of zelvi-cli: which command runs, with which options. Parsing is pure, so that
// usage errors (exit status 2) can be tested without starting a node. The option table also
// feeds the help and the manual, so that they always list what the parser takes.
#pragma once

#include "command_table.h"
#include "endpoint.h"

#include "zelvipipe/errors.h"
#include "zelvipipe/node_id.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvi::cli {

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
    std::vector<zelvipipe::NodeID> allow; // daemon: with allowFile, the only peers that may send
    std::optional<std::string> allowFile;
    bool json { false };
    bool quiet { false };
    std::vector<std::string> operands; // send: the paths; text: the text
};

// An option that means something else to another set of commands (--wait) has one entry per set;
// no two entries of one name apply to the same command.
struct CliOption {
    std::string_view name; // "--to"
    char shortName; // 't', or 0 for none
    std::string_view value; // what it takes, as the help names it ("NAME|ID"); empty for a flag
    unsigned commands; // commandBit()s of the commands it applies to
    std::string_view help;
};

std::span<const CliOption> optionTable();

// Parses the arguments after the program name. Every error is a usage error whose message is one
// sentence for stderr.
zelvipipe::Result<CliOptions> parseArgs(const std::vector<std::string>& args);

// Whether the arguments ask for JSON output, also when they do not parse: usage errors are then
// JSON too.
bool wantsJson(const std::vector<std::string>& args);

// The NodeIDs of an allow file: one per line, blank lines and "#" comments ignored. Fails with a
// sentence naming the line.
zelvipipe::Result<std::vector<zelvipipe::NodeID>> parseAllowList(std::string_view text);

} // namespace zelvi::cli
