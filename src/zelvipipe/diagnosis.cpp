#include "diagnosis.h"

#include "beacon_listener.h"
#include "debug_log.h"
#include "diagnose_filter.h"
#include "diagnose_interfaces.h"
#include "diagnose_link.h"
#include "diagnose_peers.h"
#include "diagnose_ports.h"
#include "radar.h"
#include "thread_group.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace zelvipipe {

namespace {

// Dial, handshake and hellos of one set-up, as the mesh bounds them, with room for a slow peer.
constexpr auto kLinkLimit = std::chrono::seconds(6);
// Forged beacons can name any number of endpoints: the set-ups tried, and at once, are bounded.
constexpr size_t kMaxLinkProbes = 64;
constexpr size_t kLinkWorkers = 8;
constexpr size_t kMaxDialledBack = 256;

// Every IPv4 address of this host, on any interface: beacons and answers from them are this
// host's own.
std::vector<IPv4> ownAddresses(const std::optional<InterfaceTable>& table)
{
    std::vector<IPv4> out { { 127, 0, 0, 1 } };
    if (!table)
        return out;
    for (const auto& e : *table)
        for (const auto& a : e.addresses)
            if (a.hasMask && a.ip.size() == 4)
                out.push_back(IPv4 { a.ip[0], a.ip[1], a.ip[2], a.ip[3] });
    return out;
}

// Things the probes' threads report into while they run.
struct Gathered {
    std::mutex mu;
    std::set<std::string> sweepAnswers;
    std::set<std::string> dialledBack;
    std::vector<Finding> filter;
};

void append(std::vector<Finding>& to, std::vector<Finding> from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

std::string_view severityName(Severity s)
{
    switch (s) {
    case Severity::Problem:
        return "problem";
    case Severity::Warning:
        return "warning";
    case Severity::Info:
        return "info";
    case Severity::Ok:
        return "ok";
    }
    return "info";
}

void sortFindings(std::vector<Finding>& findings)
{
    std::stable_sort(findings.begin(), findings.end(),
        [](const Finding& a, const Finding& b) { return static_cast<int>(a.Level) < static_cast<int>(b.Level); });
}

Result<Diagnosis> RunDiagnosis(const DiagnosisConfig& cfg, const CancelToken& token)
{
    if (!cfg.Identity)
        return fail("zelvipipe: nil identity");
    const CancelToken life = token.child();
    const NodeID self = cfg.Identity->ID;
    Diagnosis out;

    const auto table = readInterfaceTable();
    const auto selection = table ? std::optional(SelectLANInterfaces(*table)) : std::nullopt;
    const std::vector<InterfaceNetwork> nets = selection ? selection->Networks : std::vector<InterfaceNetwork> {};
    std::vector<Finding> findings = interfaceFindings(selection);

    // The ports first, before anything of the doctor's own holds them.
    PortProbe ports = checkPorts(cfg.Identity, nets, life);
    append(findings, std::move(ports.Findings));

    DiscoveryEvidence ev;
    ev.OwnAddresses = ownAddresses(table);
    ev.Listen = cfg.Listen;
    ev.SweepTargets = buildSubnetTargets(nets).size();
    Gathered got;
    const CancelToken window = life.withTimeout(cfg.Listen);

    auto listener = BeaconListener::open(nets, ev.OwnAddresses);
    if (!listener)
        debugLog("doctor: beacon listener: ", listener.error().message());
    ev.Listened = listener.has_value();
    ev.Answerable = ports.Listener.has_value();
    const int listenPort = ports.Listener ? ports.Listener->port() : 0;

    // The doctor's radar sends its beacons and sweeps; it dials nobody. Every node counts as
    // online to it, so the beacons it hears are left to the listener.
    auto radar = newRadar(
        self, [&cfg] { return cfg.Alias; }, [listenPort] { return listenPort; }, [](const NodeID&) { return true; },
        [&got](const std::string& host, int, bool) {
            std::lock_guard lock(got.mu);
            got.sweepAnswers.insert(host);
        });
    if (auto st = radar->Start(); !st)
        debugLog("doctor: radar: ", st.error().message());
    else
        ev.BeaconsSent = true;

    {
        // Every thread started here is joined before this scope ends, and before the evidence
        // they fill is read.
        ThreadGroup threads;
        threads.spawn([&] { got.filter = filterFindings(nets, life); });
        if (listener)
            threads.spawn([&] { (*listener)->run(self, window); });
        if (ports.Listener)
            threads.spawn([&] {
                // A node that heard the doctor's beacons dials it; that is all there is to learn.
                while (auto fd = ports.Listener->accept()) {
                    const std::string host = remoteHost(fd->get());
                    std::lock_guard lock(got.mu);
                    if (got.dialledBack.size() < kMaxDialledBack)
                        got.dialledBack.insert(host);
                }
            });
        if (ev.BeaconsSent)
            threads.spawn([&] { radar->BurstBeacons(window); });
        threads.spawn([&] { radar->SweepSubnets(window); });

        window.sleepFor(cfg.Listen + std::chrono::seconds(1));
        if (ports.Listener)
            ports.Listener->close();
        radar->Stop();
        threads.joinAll();

        if (listener)
            ev.Heard = (*listener)->log().heard();
        ev.SweepAnswers = got.sweepAnswers;
        ev.DialledBack = got.dialledBack;

        const HelloPayload hello { cfg.Alias, cfg.Model, cfg.Platform, 0 };
        auto endpoints = peerEndpoints(ev);
        if (endpoints.size() > kMaxLinkProbes)
            endpoints.resize(kMaxLinkProbes);
        std::vector<LinkAttempt> links(endpoints.size());
        const CancelToken linkToken = life.withTimeout(kLinkLimit);
        std::atomic<size_t> next { 0 };
        for (size_t w = 0; w < std::min(kLinkWorkers, endpoints.size()); ++w)
            threads.spawn([&] {
                for (size_t i; (i = next.fetch_add(1)) < endpoints.size();)
                    links[i] = tryLink(endpoints[i].Host, endpoints[i].Port, cfg.Identity, hello, linkToken);
            });
        threads.joinAll();
        for (size_t i = 0; i < endpoints.size(); ++i)
            ev.Links[endpoints[i].text()] = std::move(links[i]);
    }

    append(findings, std::move(got.filter));
    PeerReport peers = peerFindings(ev);
    append(findings, std::move(peers.Findings));
    sortFindings(findings);
    out.Findings = std::move(findings);
    out.PeersFound = peers.Found;
    out.PeersLinked = peers.Linked;
    return out;
}

} // namespace zelvipipe
