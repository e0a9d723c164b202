/*
 * Turns one run of nft into doctor findings. The run passes a chain of checks, from the program's
 * start through its limits and exit status to the parsing of its JSON, and the first that fails
 * ends the work with a finding that says why the filter was not checked. A ruleset that gets
 * through yields a finding per reported block, or a single Ok finding when there is none. Running
 * nft is kept apart from judging the result.
 */
#include "diagnose_filter.h"

#include "beacon.h"
#include "nft_ruleset.h"
#include "text.h"

#include <cerrno>
#include <unistd.h>

namespace zelvipipe {

namespace {

const char* whatOf(const DiscoveryTraffic& t)
{
    if (t.Udp)
        return t.Inbound ? "beacons from other devices" : "this device's beacons";
    return t.Inbound ? "links from other devices" : "links and sweeps to other devices";
}

// The id and the Info severity are the same for each failure, so the reason fact is what tells
// them apart.
Finding notChecked(std::string reason, std::string summary, std::string remedy)
{
    Finding f { "filter-not-checked", Severity::Info, std::move(summary), {}, std::move(remedy) };
    f.fact("reason", std::move(reason));
    return f;
}

std::string firstLine(const std::string& s)
{
    // Trimming first keeps a leading blank line from giving an empty result; without a newline,
    // find gives npos and substr takes the whole text.
    std::string_view v = trimSpace(s);
    return std::string(v.substr(0, v.find('\n')));
}

constexpr const char* kOtherFirewalls
    = "if a firewall runs here (ufw, firewalld, iptables), make sure it lets UDP and TCP port 53319 through";

} // namespace

std::vector<Finding> filterFindingsFrom(
    const Result<ProgramResult>& run, bool root, const std::vector<InterfaceNetwork>& nets)
{
    if (!run) {
        if (run.error().sysErrno() == ENOENT)
            return { notChecked(
                "not-installed", "nftables is not installed, so the packet filter was not checked", kOtherFirewalls) };
        Finding f = notChecked(
            "cannot-run", "nft could not be started, so the packet filter was not checked", kOtherFirewalls);
        f.fact("error", run.error().message());
        return { f };
    }
    // Checked before the exit status and the output, since a run cut short has no complete JSON to
    // judge; if both flags are set, the timeout is reported.
    if (run->TimedOut || run->Truncated)
        return { notChecked(run->TimedOut ? "timed-out" : "too-large",
            run->TimedOut ? "nft did not answer in time, so the packet filter was not checked"
                          : "the packet filter's rules are too many to check",
            kOtherFirewalls) };
    if (run->ExitCode != 0) {
        // Without root, missing rights are taken as the cause of a non-zero exit, whatever nft
        // printed; its first error line is attached as a fact.
        Finding f = root ? notChecked("nft-failed", "nft failed, so the packet filter was not checked", kOtherFirewalls)
                         : notChecked("not-permitted", "reading the packet filter needs root, so it was not checked",
                             "run the doctor as root (sudo zelvi-cli doctor) to check the packet filter too");
        if (auto line = firstLine(run->Err); !line.empty())
            f.fact("error", line);
        return { f };
    }
    auto report = analyzeNftRuleset(run->Out, nets);
    if (!report) {
        Finding f = notChecked(
            "unreadable", "nft's answer could not be read, so the packet filter was not checked", kOtherFirewalls);
        f.fact("error", report.error().message());
        return { f };
    }
    std::vector<Finding> out;
    for (const auto& b : report->Blocks) {
        const bool sure = b.Outcome == FilterOutcome::Drops;
        const std::string chain = concat(b.Family, " ", b.Table, " ", b.Chain);
        // A negative handle stands for the chain's drop policy, which has no rule to name. Handle
        // 7 gives "rule 7" here and "7" in the rule fact.
        const std::string rule = b.Handle < 0 ? std::string("policy drop") : concat("rule ", b.Handle);
        // nft insert rule puts the accept at the head of the chain, ahead of the dropping rule.
        // For UDP and the chain "inet filter input" the command reads: nft insert rule inet filter
        // input udp dport 53319 accept.
        Finding f { sure ? "filter-drops-discovery" : "filter-may-drop-discovery",
            sure ? Severity::Problem : Severity::Warning,
            concat("the packet filter ", sure ? "drops " : "may drop ", whatOf(b.Traffic), " (", trafficName(b.Traffic),
                " on port ", kDiscoveryPort, "): chain ", chain, ", ", rule),
            {},
            concat(b.Handle < 0 ? "let them through: nft insert rule "
                                : "let them through before that rule: nft insert rule ",
                chain, " ", b.Traffic.Udp ? "udp" : "tcp", " dport ", kDiscoveryPort,
                " accept (or allow the port in the tool that made the rule)") };
        f.fact("traffic", trafficName(b.Traffic))
            .fact("port", std::to_string(kDiscoveryPort))
            .fact("chain", chain)
            .fact("rule", b.Handle < 0 ? std::string("policy") : std::to_string(b.Handle));
        if (!b.Interface.empty())
            f.fact("interface", b.Interface);
        out.push_back(std::move(f));
    }
    // Reached only after a successful parse, so an empty list means that no block was reported,
    // not that nothing was read.
    if (out.empty()) {
        Finding f { "filter-passes-discovery", Severity::Ok,
            "the packet filter lets discovery through (UDP and TCP port 53319, in and out)", {}, "" };
        f.fact("chains", std::to_string(report->Chains)).fact("rules", std::to_string(report->Rules));
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Finding> filterFindings(const std::vector<InterfaceNetwork>& nets, const CancelToken& token)
{
    auto run = runProgram({ "nft", "-j", "list", "ruleset" }, kNftLimit, kNftMaxOutput, token);
    return filterFindingsFrom(run, ::geteuid() == 0, nets);
}

} // namespace zelvipipe
