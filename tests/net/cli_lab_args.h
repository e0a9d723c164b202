// The command lines the multi-host tests give zelvi-cli: JSON output, a key directory per host
// and role, and the alias "host N".
#pragma once

#include "netns.h"

#include <string>
#include <vector>

namespace zelvi::nettest {

inline std::string hostAlias(int host) { return "host " + std::to_string(host); }

// zelvi-cli COMMAND --json --identity-dir KEYS/hN-ROLE --alias "host N" MORE...
inline std::vector<std::string> cliArgs(const std::string& keys, int host, const std::string& command,
                                        const std::string& role, std::vector<std::string> more = {})
{
    std::vector<std::string> argv { ZELVI_CLI_PATH, command, "--json", "--identity-dir",
                                    keys + "/h" + std::to_string(host) + "-" + role, "--alias", hostAlias(host) };
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// The nftables rules that make a host drop what `what` names ("udp", or "all" for a partition),
// in and out; and the command that removes them again.
inline std::vector<std::vector<std::string>> dropRules(const std::string& what)
{
    std::vector<std::vector<std::string>> rules {
        { "nft", "add", "table", "inet", "zptest" },
        { "nft", "add", "chain", "inet", "zptest", "in", "{ type filter hook input priority 0 ; }" },
        { "nft", "add", "chain", "inet", "zptest", "out", "{ type filter hook output priority 0 ; }" },
    };
    for (const char* chain : { "in", "out" }) {
        if (what == "udp")
            rules.push_back({ "nft", "add", "rule", "inet", "zptest", chain, "meta", "l4proto", "udp", "drop" });
        else
            rules.push_back({ "nft", "add", "rule", "inet", "zptest", chain,
                              std::string(chain) == "in" ? "iifname" : "oifname", "eth0", "drop" });
    }
    return rules;
}

inline std::vector<std::string> removeDropRules() { return { "nft", "delete", "table", "inet", "zptest" }; }

// Slows the host's outgoing traffic, so that a large transfer lasts long enough to be interrupted.
inline std::vector<std::string> shapeRule(const std::string& rate)
{
    return { "tc", "qdisc", "replace", "dev", "eth0", "root", "tbf", "rate", rate, "burst", "32kb", "latency", "100ms" };
}

inline std::vector<std::string> unshapeRule() { return { "tc", "qdisc", "del", "dev", "eth0", "root" }; }

} // namespace zelvi::nettest
