// The doctor's conclusions from made-up evidence: beacons heard, interfaces, the packet filter's
// answer and the peers found. The multi-host tests run the whole doctor on real hosts.
#include "zelvipipe/beacon.h"
#include "zelvipipe/beacon_listener.h"
#include "zelvipipe/diagnose_filter.h"
#include "zelvipipe/diagnose_interfaces.h"
#include "zelvipipe/diagnose_peers.h"
#include "zelvipipe/diagnosis.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

using namespace zelvipipe;
using namespace std::chrono_literals;

namespace {

// Every byte carries the same value, so IDs made from different numbers differ, and one made from
// a number above 0 also differs from the all-zero ID.
NodeID nodeID(std::uint8_t n)
{
    NodeID id;
    id.bytes.fill(n);
    return id;
}

// Keeps the order and the duplicates, so comparing the result checks how many findings there are
// and in what order, not just that they occur.
std::vector<std::string> codes(const std::vector<Finding>& fs)
{
    std::vector<std::string> out;
    for (const auto& f : fs)
        out.push_back(f.Code);
    return out;
}

// The pointer leads into `fs`, so it is valid only while that vector lives unchanged. With no
// match the result is null, which callers must assert on before they dereference it.
const Finding* findingOf(const std::vector<Finding>& fs, const std::string& code)
{
    for (const auto& f : fs)
        if (f.Code == code)
            return &f;
    return nullptr;
}

std::string factOf(const Finding& f, const std::string& key)
{
    for (const auto& [k, v] : f.Facts)
        if (k == key)
            return v;
    return "<none>";
}

InterfaceNetwork lan()
{
    InterfaceNetwork n;
    n.Interface.name = "eth0";
    n.Interface.index = 2;
    n.Interface.flags = FlagUp | FlagBroadcast | FlagMulticast;
    n.IP = { 10, 77, 0, 1 };
    n.IPNet = IPv4Net { { 10, 77, 0, 0 }, { 255, 255, 255, 0 } };
    n.Broadcast = IPv4 { 10, 77, 0, 255 };
    return n;
}

} // namespace

// Eight datagrams leave two senders. Four belong to node 2, one to node 3, and the listener's own
// beacon, the all-zero ID and the malformed one leave no entry.
TEST(BeaconLog, GroupsBySenderAndTellsThePathByDestination)
{
    const IPv4 own { 10, 77, 0, 1 };
    BeaconLog log({ own });
    const IPv4 peer { 10, 77, 0, 2 };
    const Bytes b = encodeBeacon(nodeID(2), "host 2", 4000);
    log.record(nodeID(1), b, peer, { 10, 77, 0, 255 }, "eth0");
    log.record(nodeID(1), b, peer, { 255, 255, 255, 255 }, "eth0");
    log.record(nodeID(1), b, peer, { 239, 255, 77, 77 }, "eth0");
    // Addressed to the host itself, so this one adds the unicast path. It is also the only one on
    // eth1, which is why node 2 ends up with two interfaces.
    log.record(nodeID(1), b, peer, own, "eth1");
    log.record(nodeID(1), encodeBeacon(nodeID(1), "me", 0), own, { 10, 77, 0, 255 }, "eth0"); // our own
    log.record(nodeID(1), encodeBeacon(NodeID {}, "zero", 0), peer, { 10, 77, 0, 255 }, "eth0");
    // Bytes that do not decode as a beacon are passed over without an entry for their source
    // address.
    log.record(nodeID(1), Bytes(22, 'Z'), peer, { 10, 77, 0, 255 }, "eth0");
    log.record(nodeID(1), encodeBeacon(nodeID(3), "", 0), peer, { 10, 77, 0, 255 }, "eth0"); // same host, another node

    const auto heard = log.heard();
    // The indexes below need this count and a fixed order. Node 2 comes before node 3 both by
    // arrival and by ID, so the test does not show which of the two decides.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].ID, nodeID(2));
    EXPECT_EQ(heard[0].Alias, "host 2");
    EXPECT_EQ(heard[0].Port, 4000);
    EXPECT_EQ(heard[0].Count, 4);
    EXPECT_EQ(heard[0].Interfaces, (std::set<std::string> { "eth0", "eth1" }));
    EXPECT_EQ(heard[0].Paths,
        (std::set<BeaconPath> {
            BeaconPath::Broadcast, BeaconPath::LimitedBroadcast, BeaconPath::Multicast, BeaconPath::Unicast }));
    EXPECT_EQ(heard[1].ID, nodeID(3));
    EXPECT_EQ(heard[1].Port, 53319); // 0 in the datagram
}

// All 1000 beacons come from one address, so the entries are told apart by node ID alone. The loop
// must run past kMaxHeardSenders: if that limit is raised above 1000, the loop has to grow with
// it.
TEST(BeaconLog, KeepsABoundedNumberOfSenders)
{
    BeaconLog log({});
    for (int i = 0; i < 1000; ++i) {
        NodeID id;
        // The first two bytes hold i in base 256, which makes each ID unique: i = 300 gives 44 and
        // 1, since 300 = 256 + 44.
        id.bytes[0] = static_cast<std::uint8_t>(i & 0xff);
        id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        // Without this byte, i = 0 would give the all-zero ID, which the log does not record.
        id.bytes[2] = 1;
        log.record(nodeID(1), encodeBeacon(id, "", 0), { 10, 0, 0, 9 }, { 10, 0, 0, 255 }, "eth0");
    }
    EXPECT_EQ(log.heard().size(), kMaxHeardSenders);
}

TEST(InterfaceFindings, UsedAndLeftOutWithAProblemWhenNothingIsLeft)
{
    InterfaceSelection s;
    s.Networks.push_back(lan());
    LeftOutInterface docker { {}, { { 172, 17, 0, 1 }, { 172, 18, 0, 1 } }, LeaveOutReason::BridgeName };
    docker.Interface.name = "docker0";
    s.LeftOut.push_back(docker);

    auto withLan = interfaceFindings(s);
    // Networks in use are reported before the interfaces left out, and the indexes below depend on
    // that order.
    EXPECT_EQ(codes(withLan), (std::vector<std::string> { "interface-used", "interface-left-out" }));
    EXPECT_EQ(factOf(withLan[0], "address"), "10.77.0.1/24");
    EXPECT_EQ(factOf(withLan[1], "reason"), "container-bridge");
    EXPECT_EQ(factOf(withLan[1], "addresses"), "172.17.0.1,172.18.0.1");

    // Only the networks go. docker0 stays in LeftOut, so the problem can name the interface that
    // was passed over and the reason.
    s.Networks.clear();
    auto none = interfaceFindings(s);
    const Finding* problem = findingOf(none, "no-lan-interface");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Level, Severity::Problem);
    EXPECT_EQ(factOf(*problem, "left-out"), "docker0 (container-bridge)");
    // No selection at all means the interfaces could not be read. That is a different conclusion
    // from a selection that was read but holds no network.
    EXPECT_EQ(codes(interfaceFindings(std::nullopt)), (std::vector<std::string> { "interfaces-unreadable" }));
}

// The function under test takes the outcome of an nft run as a value, so each answer can be made
// up here, without nft or root rights.
TEST(FilterFindings, EveryWayNftCanAnswer)
{
    // A single input chain that holds no rules, so whatever is dropped is dropped by the chain's
    // policy.
    const std::string dropping = R"({"nftables":[{"chain":{"family":"inet","table":"fw","name":"in","hook":"input",
        "type":"filter","policy":"drop"}}]})";
    // Stands for a program that did start, whatever its exit code. A program that could not be
    // started is a failed Result instead, as in the first two rows of the table.
    auto ran = [](int exitCode, std::string out, std::string err = "", bool timedOut = false) {
        return Result<ProgramResult>(ProgramResult { exitCode, timedOut, false, std::move(out), std::move(err) });
    };
    struct Case {
        const char* what;
        Result<ProgramResult> run;
        bool root;
        std::string code;
        std::string reason;
    };
    // A failed check is never taken for a passing filter: each of the first six rows gives
    // "filter-not-checked" with its own reason. Two of them exit with 1 and differ in the error
    // text and the root flag, giving "not-permitted" for one and "nft-failed" for the other.
    const Case cases[] = {
        { "not installed", fail(Error::fromErrno("run nft", ENOENT)), true, "filter-not-checked", "not-installed" },
        { "cannot start", fail(Error::fromErrno("run nft", EACCES)), true, "filter-not-checked", "cannot-run" },
        { "not root", ran(1, "", "Operation not permitted"), false, "filter-not-checked", "not-permitted" },
        { "fails as root", ran(1, "", "netlink: Error"), true, "filter-not-checked", "nft-failed" },
        { "too slow", ran(-1, "", "", true), true, "filter-not-checked", "timed-out" },
        { "unreadable", ran(0, "{"), true, "filter-not-checked", "unreadable" },
        { "nothing drops", ran(0, R"({"nftables":[]})"), true, "filter-passes-discovery", "<none>" },
        { "a drop policy", ran(0, dropping), true, "filter-drops-discovery", "<none>" },
    };
    for (const auto& c : cases) {
        auto fs = filterFindingsFrom(c.run, c.root, { lan() });
        // Stops here when there is no finding, because the next lines read fs[0].
        ASSERT_FALSE(fs.empty()) << c.what;
        EXPECT_EQ(fs[0].Code, c.code) << c.what;
        EXPECT_EQ(factOf(fs[0], "reason"), c.reason) << c.what;
    }
    auto drops = filterFindingsFrom(ran(0, dropping), true, { lan() });
    // UDP and TCP coming in; nothing going out.
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(factOf(drops[0], "traffic"), "udp in");
    EXPECT_EQ(factOf(drops[0], "chain"), "inet fw in");
    // No rule matched, so the finding names the policy in place of a rule.
    EXPECT_EQ(factOf(drops[0], "rule"), "policy");
    // The command is built from the names in the JSON: family inet, table fw, chain in. `insert`
    // puts the rule at the head of the chain, ahead of the rules already there.
    EXPECT_NE(drops[0].Remedy.find("nft insert rule inet fw in udp dport 53319 accept"), std::string::npos);
    EXPECT_EQ(factOf(drops[1], "traffic"), "tcp in");
}

namespace {

// The default count of 3 is enough for a missing path to be treated as a pattern. A case about too
// little evidence has to pass a lower one.
HeardBeacon heardFrom(IPv4 from, std::uint8_t id, int port, std::set<BeaconPath> paths, int count = 3)
{
    return HeardBeacon { from, nodeID(id), port, "host", { "eth0" }, std::move(paths), count };
}

// A complete success: the connection and the link on top of it both stand. The 3 ms come back as
// "3.0" in the setup-ms fact.
LinkAttempt linked(std::uint8_t id)
{
    LinkAttempt a;
    a.Connected = a.Linked = true;
    a.Peer = nodeID(id);
    a.Hello.Alias = "host";
    a.SetupTime = 3ms;
    return a;
}

// The starting point for the cases: every probe worked, but nobody was heard, answered or dialled
// back. A case then adds only what sets it apart.
DiscoveryEvidence evidence()
{
    DiscoveryEvidence e;
    e.OwnAddresses = { { 127, 0, 0, 1 }, { 10, 77, 0, 1 } };
    e.Listen = 3s;
    e.Listened = e.BeaconsSent = e.Answerable = true;
    e.SweepTargets = 253;
    return e;
}

// Heard on both paths, a peer gives no cause for "multicast-not-heard", so the other conclusions
// can be tested alone.
const std::set<BeaconPath> kBoth { BeaconPath::Broadcast, BeaconPath::Multicast };

} // namespace

TEST(PeerFindings, WhatTheEvidenceSays)
{
    const IPv4 peer { 10, 77, 0, 2 };
    // Links are keyed by address and port, while sweep answers carry the address alone. A host
    // that answered the sweep is therefore looked up at port 53319.
    const std::string at = "10.77.0.2:53319";
    // `codes` is the complete list of findings in order, so an extra finding fails a case as
    // surely as a missing one. `found` counts endpoints rather than hosts, and `linked` those
    // whose link came up.
    struct Case {
        const char* what;
        std::function<void(DiscoveryEvidence&)> set;
        std::vector<std::string> codes;
        int found, linked;
    };
    const Case cases[] = {
        { "heard, answered, linked: all well",
            [&](DiscoveryEvidence& e) {
                e.Heard = { heardFrom(peer, 2, 53319, kBoth) };
                e.SweepAnswers = { "10.77.0.2" };
                e.DialledBack = { "10.77.0.2" };
                e.Links[at] = linked(2);
            },
            { "peer-linked" }, 1, 1 },
        { "answers the sweep only: UDP is blocked between the two",
            [&](DiscoveryEvidence& e) {
                // Nothing dialled back here either, yet "beacons-not-answered" is not expected:
                // the silence in the other direction is already reported.
                e.SweepAnswers = { "10.77.0.2" };
                e.Links[at] = linked(2);
            },
            { "udp-blocked-between-peers", "peer-linked" }, 1, 1 },
        { "answers the sweep while beacons could not be listened for",
            [&](DiscoveryEvidence& e) {
                // With no listening done, hearing nothing proves nothing about UDP, so the blocked
                // conclusion gives way to "beacons-not-checked".
                e.Listened = false;
                e.SweepAnswers = { "10.77.0.2" };
                e.Links[at] = linked(2);
            },
            { "beacons-not-checked", "peer-linked" }, 1, 1 },
        { "heard at another port than the sweep's: its beacons do arrive",
            [&](DiscoveryEvidence& e) {
                // Two nodes share one address: node 2 at port 4000, known from its beacon, and
                // node 3 at 53319, known from the sweep. Node 3 was never heard, but beacons from
                // its address arrive, so UDP is not called blocked.
                e.Heard = { heardFrom(peer, 2, 4000, kBoth) };
                e.SweepAnswers = { "10.77.0.2" };
                e.DialledBack = { "10.77.0.2" };
                e.Links["10.77.0.2:4000"] = linked(2);
                e.Links[at] = linked(3);
            },
            { "peer-linked", "peer-linked" }, 2, 2 },
        { "heard, but nothing accepts the connection",
            [&](DiscoveryEvidence& e) {
                e.Heard = { heardFrom(peer, 2, 53319, kBoth) };
                // A default attempt never connected. The missing dial-back is not reported on top
                // of that, because the peer cannot be reached at all.
                e.Links[at] = LinkAttempt {};
            },
            { "peer-unreachable" }, 1, 0 },
        { "connects, but the TLS link fails",
            [&](DiscoveryEvidence& e) {
                e.SweepAnswers = { "10.77.0.2" };
                LinkAttempt a;
                // Connected without Linked is what separates "peer-link-failed" from
                // "peer-unreachable".
                a.Connected = true;
                a.Failure = Error("zelvipipe: tls handshake: bad certificate");
                e.Links[at] = a;
            },
            { "udp-blocked-between-peers", "peer-link-failed" }, 1, 0 },
        { "heard by broadcast only",
            [&](DiscoveryEvidence& e) {
                e.Heard = { heardFrom(peer, 2, 53319, { BeaconPath::Broadcast, BeaconPath::LimitedBroadcast }) };
                e.DialledBack = { "10.77.0.2" };
                e.Links[at] = linked(2);
            },
            { "peer-linked", "multicast-not-heard" }, 1, 1 },
        { "heard once, by multicast: too little to call it a pattern",
            [&](DiscoveryEvidence& e) {
                // Broadcast is missing here, but a single beacon can have arrived by one path
                // only.
                e.Heard = { heardFrom(peer, 2, 53319, { BeaconPath::Multicast }, 1) };
                e.DialledBack = { "10.77.0.2" };
                e.Links[at] = linked(2);
            },
            { "peer-linked" }, 1, 1 },
        { "heard, linked, but never dialled back after our beacons",
            [&](DiscoveryEvidence& e) {
                // Answerable is still true from the baseline, so a missing dial-back counts as
                // evidence. The next case turns it off and the finding goes away.
                e.Heard = { heardFrom(peer, 2, 53319, kBoth) };
                e.Links[at] = linked(2);
            },
            { "peer-linked", "beacons-not-answered" }, 1, 1 },
        { "no dial-back expected when the doctor could not be dialled",
            [&](DiscoveryEvidence& e) {
                e.Answerable = false;
                e.Heard = { heardFrom(peer, 2, 53319, kBoth) };
                e.Links[at] = linked(2);
            },
            { "peer-linked" }, 1, 1 },
        { "only this host's own node heard",
            [&](DiscoveryEvidence& e) {
                // The source is one of OwnAddresses, so this node is reported but not counted as a
                // peer, and "no-peer-found" still follows.
                e.Heard = { heardFrom({ 10, 77, 0, 1 }, 9, 53319, kBoth) };
            },
            { "own-node-heard", "no-peer-found" }, 0, 0 },
        { "nothing at all", [](DiscoveryEvidence&) {}, { "no-peer-found" }, 0, 0 },
    };
    for (const auto& c : cases) {
        DiscoveryEvidence e = evidence();
        c.set(e);
        const PeerReport r = peerFindings(e);
        EXPECT_EQ(codes(r.Findings), c.codes) << c.what;
        EXPECT_EQ(r.Found, c.found) << c.what;
        EXPECT_EQ(r.Linked, c.linked) << c.what;
    }
}

TEST(PeerFindings, FactsNameThePeerAndHowItWasFound)
{
    DiscoveryEvidence e = evidence();
    e.Heard = { heardFrom({ 10, 77, 0, 2 }, 2, 53319, kBoth) };
    e.SweepAnswers = { "10.77.0.2", "10.77.0.1" }; // an own address is never a peer
    e.DialledBack = { "10.77.0.2" };
    e.Links["10.77.0.2:53319"] = linked(2);
    // The beacon and the sweep answer name the same address and port, so they merge into one
    // endpoint. The own address adds none.
    EXPECT_EQ(peerEndpoints(e).size(), 1u);
    const PeerReport r = peerFindings(e);
    ASSERT_EQ(r.Findings.size(), 1u);
    const Finding& f = r.Findings[0];
    EXPECT_EQ(factOf(f, "peer"), "10.77.0.2:53319");
    EXPECT_EQ(factOf(f, "id"), nodeID(2).Hex());
    EXPECT_EQ(factOf(f, "found-by"), "beacon,sweep");
    EXPECT_EQ(factOf(f, "via"), "broadcast,multicast");
    EXPECT_EQ(factOf(f, "interface"), "eth0");
    EXPECT_EQ(factOf(f, "setup-ms"), "3.0");
}

// Needs a stable sort: b and d are both problems and must keep the order in which the probes
// reported them. The levels run from Problem through Warning and Info to Ok.
TEST(SortFindings, MostSeriousFirstProbeOrderWithin)
{
    std::vector<Finding> fs { { "a", Severity::Ok, "", {}, "" }, { "b", Severity::Problem, "", {}, "" },
        { "c", Severity::Info, "", {}, "" }, { "d", Severity::Problem, "", {}, "" },
        { "e", Severity::Warning, "", {}, "" } };
    sortFindings(fs);
    EXPECT_EQ(codes(fs), (std::vector<std::string> { "b", "d", "e", "c", "a" }));
}
