/*
 * Draws findings from gathered evidence without any network access of its own. Beacon senders and
 * sweep answers are merged into a list of endpoints, and each is then judged by joining its
 * beacon, its sweep answer and its link attempt, the last looked up by the endpoint's text. The
 * link decides between a problem and an Ok finding; beacon patterns are judged only for peers that
 * linked. The links must therefore be tried between peerEndpoints and peerFindings, or the peers
 * are reported as unreachable.
 */
#include "diagnose_peers.h"

#include "beacon.h"
#include "tcp.h"
#include "text.h"

#include <algorithm>
#include <cstdio>

namespace zelvipipe {

namespace {

// A peer has only one chance to answer the doctor's beacons within a short window; below this
// the silence says nothing.
constexpr auto kAnswerWindow = std::chrono::milliseconds(1500);
// Each beacon pass sends every path once: after this many beacons a missing path is a pattern.
constexpr int kBeaconsForPattern = 2;

// Microseconds become milliseconds with one decimal: 12340 gives "12.3".
std::string millis(std::chrono::microseconds d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

template <typename Set, typename Fn> std::string joined(const Set& items, Fn&& name)
{
    std::string out;
    for (const auto& i : items)
        out += concat(out.empty() ? "" : ",", name(i));
    return out;
}

bool isOwn(const DiscoveryEvidence& e, const IPv4& ip)
{
    return ip[0] == 127 || std::find(e.OwnAddresses.begin(), e.OwnAddresses.end(), ip) != e.OwnAddresses.end();
}

bool isOwnHost(const DiscoveryEvidence& e, const std::string& host)
{
    auto ip = parseIPv4(host);
    return ip && isOwn(e, *ip);
}

// Every beacon heard from a host, whatever node or port it announced.
std::vector<const HeardBeacon*> beaconsFrom(const DiscoveryEvidence& e, const std::string& host)
{
    std::vector<const HeardBeacon*> out;
    for (const auto& h : e.Heard)
        if (ipString(h.From) == host)
            out.push_back(&h);
    return out;
}

// Matches the port as well as the address, since one host can announce several ports. The pointer
// goes into e.Heard, so it is valid only while that vector lives unchanged.
const HeardBeacon* beaconFor(const DiscoveryEvidence& e, const PeerEndpoint& ep)
{
    for (const auto& h : e.Heard)
        if (ipString(h.From) == ep.Host && h.Port == ep.Port)
            return &h;
    return nullptr;
}

// The name to call a peer by: its alias from the hello or the beacon, else its address.
std::string peerName(const PeerEndpoint& ep, const HeardBeacon* b, const LinkAttempt* link)
{
    // The hello's alias goes first, because it came over the completed link; a blank beacon alias
    // is passed over in favour of the address.
    if (link && link->Linked && !link->Hello.Alias.empty())
        return concat(link->Hello.Alias, " (", ep.text(), ")");
    if (b && !trimSpace(b->Alias).empty())
        return concat(b->Alias, " (", ep.text(), ")");
    return ep.text();
}

void addBeaconFacts(Finding& f, const HeardBeacon& b)
{
    f.fact("interface", joined(b.Interfaces, [](const std::string& s) { return s; }));
    f.fact("via", joined(b.Paths, [](BeaconPath p) { return std::string(beaconPathName(p)); }));
    f.fact("beacons", std::to_string(b.Count));
}

void ownNodeFindings(const DiscoveryEvidence& e, std::vector<Finding>& out)
{
    for (const auto& b : e.Heard) {
        if (!isOwn(e, b.From))
            continue;
        Finding f { "own-node-heard", Severity::Info,
            concat("this device's own node", b.Alias.empty() ? "" : concat(" ", b.Alias),
                " was heard by beacon: its beacons go out"),
            {}, "" };
        f.fact("id", b.ID.Hex()).fact("port", std::to_string(b.Port));
        addBeaconFacts(f, b);
        out.push_back(std::move(f));
    }
}

// The findings about the beacons a linked peer sent and answered.
void beaconPatternFindings(const DiscoveryEvidence& e, const PeerEndpoint& ep, const std::string& name,
    const HeardBeacon& b, std::vector<Finding>& out)
{
    // The two broadcast paths count as one kind, so a peer heard by either is not reported as
    // missing broadcast.
    const bool broadcast = b.Paths.contains(BeaconPath::Broadcast) || b.Paths.contains(BeaconPath::LimitedBroadcast);
    const bool multicast = b.Paths.contains(BeaconPath::Multicast);
    // Exactly one kind must be missing. Two beacons heard by multicast alone give
    // broadcast-not-heard; a single beacon gives nothing, as one lost packet would look the same.
    if (b.Count >= kBeaconsForPattern && broadcast != multicast) {
        const char* missing = broadcast ? "multicast" : "broadcast";
        Finding f { broadcast ? "multicast-not-heard" : "broadcast-not-heard", Severity::Info,
            concat(name, " is heard by ", broadcast ? "broadcast" : "multicast", " only: its ", missing,
                " beacons do not arrive"),
            {},
            concat("discovery still works; if it becomes unreliable, check the access point's ", missing,
                " settings (multicast filtering, IGMP snooping)") };
        f.fact("peer", ep.text());
        addBeaconFacts(f, b);
        out.push_back(std::move(f));
    }
    // Silence counts only if the peer had a fair chance: beacons went out, the doctor was
    // listening for the answer, and the window was long enough (1500 ms passes, 1499 does not).
    // DialledBack is looked up by host, without a port, so it cannot tell two nodes of one host
    // apart.
    if (e.BeaconsSent && e.Answerable && e.Listen >= kAnswerWindow && !e.DialledBack.contains(ep.Host)) {
        Finding f { "beacons-not-answered", Severity::Info,
            concat(name, " did not answer this device's beacons: it may not hear them"), {},
            concat("run zelvi-cli doctor on ", ep.Host,
                ": its firewall may drop UDP port 53319 coming in, or another program may hold that port there") };
        f.fact("peer", ep.text());
        out.push_back(std::move(f));
    }
}

} // namespace

std::string PeerEndpoint::text() const
{
    return joinHostPort(Host, Port);
}

std::vector<PeerEndpoint> peerEndpoints(const DiscoveryEvidence& e)
{
    std::vector<PeerEndpoint> out;
    // Drops own addresses and repeats of the same host and port. A host that beacons port 40000
    // and answers the sweep on 53319 gives two endpoints; one that beacons 53319 and answers the
    // sweep gives one.
    auto add = [&](std::string host, int port) {
        if (isOwnHost(e, host))
            return;
        for (const auto& p : out)
            if (p.Host == host && p.Port == port)
                return;
        out.push_back(PeerEndpoint { std::move(host), port });
    };
    for (const auto& h : e.Heard)
        add(ipString(h.From), h.Port);
    for (const auto& host : e.SweepAnswers)
        add(host, kDiscoveryPort);
    return out;
}

PeerReport peerFindings(const DiscoveryEvidence& e)
{
    PeerReport r;
    ownNodeFindings(e, r.Findings);
    const auto endpoints = peerEndpoints(e);
    // Counts endpoints, not devices, so a host with two ports counts twice.
    r.Found = static_cast<int>(endpoints.size());
    for (const auto& ep : endpoints) {
        const HeardBeacon* beacon = beaconFor(e, ep);
        const bool heardHost = !beaconsFrom(e, ep.Host).empty();
        const bool swept = ep.Port == kDiscoveryPort && e.SweepAnswers.contains(ep.Host);
        auto it = e.Links.find(ep.text());
        const LinkAttempt* link = it == e.Links.end() ? nullptr : &it->second;
        const std::string name = peerName(ep, beacon, link);
        const std::string foundBy = concat(beacon ? "beacon" : "", beacon && swept ? "," : "", swept ? "sweep" : "");

        // Identity from the completed link wins over what the beacon claimed; with neither, alias
        // and id are left out.
        auto peerFacts = [&](Finding& f) {
            f.fact("peer", ep.text());
            if (link && link->Linked)
                f.fact("alias", link->Hello.Alias).fact("id", link->Peer.Hex());
            else if (beacon)
                f.fact("alias", beacon->Alias).fact("id", beacon->ID.Hex());
            f.fact("found-by", foundBy);
        };

        // Silence is taken as a block only when the port was bound to hear beacons; without that
        // the same case becomes an Info finding. The round goes on afterwards: the link result
        // below still adds its own finding.
        if (swept && !heardHost) {
            Finding f = e.Listened
                ? Finding { "udp-blocked-between-peers", Severity::Warning,
                      concat(name, " answers the sweep but not by beacon: UDP between the two devices is blocked"), {},
                      "the devices still find each other by sweeps, more slowly; to fix it, allow UDP port 53319 in "
                      "the firewalls of both devices and switch off client isolation (AP isolation) on the Wi-Fi" }
                : Finding { "beacons-not-checked", Severity::Info,
                      concat(name, " answers the sweep; whether its beacons arrive could not be checked"), {}, "" };
            peerFacts(f);
            f.fact("listened-ms", std::to_string(e.Listen.count()));
            r.Findings.push_back(std::move(f));
        }

        // A missing link entry is treated like a failed dial; an attempt that connected but did
        // not link gets other advice, because TCP then gets through.
        if (!link || !link->Linked) {
            const bool connected = link && link->Connected;
            Finding f { connected ? "peer-link-failed" : "peer-unreachable", Severity::Problem,
                connected ? concat(name, " accepts TCP connections but the TLS link did not complete")
                          : concat(name, " was found but does not accept TCP connections on port ", ep.Port),
                {},
                connected
                    ? std::string("if it is a Zelvi node, check that both devices' clocks are right and that both run "
                                  "the same version of Zelvi; else another program uses that port there")
                    : concat("its firewall may drop TCP port ", ep.Port,
                        " coming in: run zelvi-cli doctor on it, or allow the port there") };
            peerFacts(f);
            if (link && link->Failure)
                f.fact("error", link->Failure->message());
            r.Findings.push_back(std::move(f));
            continue;
        }

        ++r.Linked;
        // An endpoint without a beacon can only have come from the sweep, which is why two
        // wordings are enough.
        Finding f { "peer-linked", Severity::Ok,
            concat(name, beacon ? " was heard by beacon" : " answered the sweep", " and linked in ",
                millis(link->SetupTime), " ms"),
            {}, "" };
        peerFacts(f);
        if (beacon)
            addBeaconFacts(f, *beacon);
        f.fact("connect-ms", millis(link->ConnectTime)).fact("setup-ms", millis(link->SetupTime));
        if (!link->Hello.Platform.empty())
            f.fact("platform", link->Hello.Platform);
        r.Findings.push_back(std::move(f));
        if (beacon)
            beaconPatternFindings(e, ep, name, *beacon, r.Findings);
    }

    // Own nodes were dropped from the endpoints, so hearing just this device still ends here. The
    // facts show how far the search went: time listened, whether beacons could be heard, addresses
    // swept.
    if (endpoints.empty()) {
        Finding f { "no-peer-found", Severity::Problem, "no other Zelvi node was heard by beacon or answered the sweep",
            {},
            "start Zelvi on the other device and put both on the same network (the same Wi-Fi, not a guest "
            "network); if both run, run zelvi-cli doctor on the other device too" };
        f.fact("listened-ms", std::to_string(e.Listen.count()))
            .fact("beacons", e.Listened ? "listened" : "not-checked")
            .fact("swept", std::to_string(e.SweepTargets));
        r.Findings.push_back(std::move(f));
    }
    return r;
}

} // namespace zelvipipe
