// Radars in separate processes on separate lab hosts, as nodes on one LAN would run them.
#include "netns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace zelvi::nettest;
using namespace std::chrono_literals;

namespace {

std::string hexID(int host)
{
    // Pads to the 32 hex digits an id needs, so host 2 gives 31 zeros and a 2. The host must be a
    // single digit: 10 would make 33.
    return std::string(31, '0') + std::to_string(host);
}

std::vector<std::string> node(std::vector<std::string> args)
{
    // The program's path goes first because the result is the complete command line to spawn.
    args.insert(args.begin(), RADAR_NODE_PATH);
    return args;
}

} // namespace

TEST(RadarHosts, ThreeHostsHearEachOthersBeacons)
{
    ZP_NEED_LAB(lab, 3);
    std::vector<ChildProcess*> nodes;
    for (int h = 1; h <= 3; ++h)
        nodes.push_back(&lab->spawn(h,
            node({ "--id", hexID(h), "--alias", "host " + std::to_string(h), "--tcp-port", std::to_string(40000 + h),
                "--beacon-ms", "300", "--seconds", "12" })));
    // Each host has to report ready before any dial is checked, so a radar that failed to start
    // shows up here with its output and not as a missing dial later.
    for (int h = 1; h <= 3; ++h)
        ASSERT_TRUE(nodes[h - 1]->waitForLine(after(3s), [](const std::string& l) { return l == "ready"; }))
            << "host " << h << " printed: " << ::testing::PrintToString(nodes[h - 1]->lines());

    // Each host must ask for the other two at the TCP port their beacons announce.
    const auto deadline = after(8s);
    // The three hosts share one deadline, so their waits together stay within 8 seconds, inside
    // the 12 seconds the nodes run.
    for (int h = 1; h <= 3; ++h) {
        std::set<std::string> want;
        // For host 1 this expects the addresses of hosts 2 and 3 with ports 40002 and 40003. The
        // ports differ by host, so a dial at the wrong port cannot pass.
        for (int other = 1; other <= 3; ++other)
            if (other != h)
                want.insert("dial " + lab->ip(other) + " " + std::to_string(40000 + other));
        std::set<std::string> seen;
        // The predicate gathers matches across lines, since the two dials can come in either order
        // and repeat with every beacon. Its result is ignored because the comparison below reports
        // what is missing.
        nodes[h - 1]->waitForLine(deadline, [&](const std::string& l) {
            if (want.contains(l))
                seen.insert(l);
            return seen == want;
        });
        EXPECT_EQ(seen, want) << "host " << h << " printed: " << ::testing::PrintToString(nodes[h - 1]->lines());
        // The space after the address makes the prefix match that whole address and not a longer
        // one that begins with the same digits.
        for (const auto& l : nodes[h - 1]->lines())
            EXPECT_FALSE(l.starts_with("dial " + lab->ip(h) + " ")) << "host " << h << " dialled itself";
    }
}

TEST(RadarHosts, SweepFindsAHostWhoseUDPIsDropped)
{
    ZP_NEED_LAB(lab, 3);
    // Host 2 neither sends nor receives any UDP, but accepts TCP on the discovery port.
    const std::vector<std::vector<std::string>> firewall {
        { "nft", "add", "table", "inet", "zptest" },
        { "nft", "add", "chain", "inet", "zptest", "in", "{ type filter hook input priority 0 ; }" },
        { "nft", "add", "chain", "inet", "zptest", "out", "{ type filter hook output priority 0 ; }" },
        { "nft", "add", "rule", "inet", "zptest", "in", "meta", "l4proto", "udp", "drop" },
        { "nft", "add", "rule", "inet", "zptest", "out", "meta", "l4proto", "udp", "drop" },
    };
    // The rules go in before any node is spawned, so not even host 2's first beacon can slip out
    // and give it away.
    for (const auto& cmd : firewall)
        lab->mustRun(2, cmd);

    // Host 1 only listens for beacons at first and starts sweeping after 1.5 s; host 3 beacons
    // normally and shows that beacons do get through in that time.
    auto& seeker = lab->spawn(1, node({ "--id", hexID(1), "--sweep-after-ms", "1500", "--seconds", "12" }));
    // This node beacons like the others, but the firewall drops what it sends; --listen is what
    // gives the sweep a TCP port to find.
    auto& hidden = lab->spawn(2, node({ "--id", hexID(2), "--listen", "--beacon-ms", "300", "--seconds", "12" }));
    auto& loud = lab->spawn(3, node({ "--id", hexID(3), "--beacon-ms", "300", "--seconds", "12" }));
    for (ChildProcess* c : { &hidden, &loud })
        ASSERT_TRUE(c->waitForLine(after(3s), [](const std::string& l) { return l == "ready"; }))
            << ::testing::PrintToString(c->lines());

    // Neither node is given --tcp-port, so both dials are expected at the default port 53319.
    const std::string hiddenDial = "dial " + lab->ip(2) + " 53319";
    const std::string loudDial = "dial " + lab->ip(3) + " 53319";
    auto sweep = seeker.waitForLine(after(5s), [&](const std::string& l) { return l == "sweep"; });
    ASSERT_TRUE(sweep) << ::testing::PrintToString(seeker.lines());
    const auto before = seeker.lines();
    // This is the control: without host 3's dial, the silence about host 2 would prove nothing
    // about the firewall.
    EXPECT_NE(std::find(before.begin(), before.end(), loudDial), before.end())
        << "host 3's beacons did not arrive before the sweep: " << ::testing::PrintToString(before);
    for (const auto& l : before)
        EXPECT_FALSE(l.starts_with("dial " + lab->ip(2) + " ")) << "host 2's UDP was not dropped: " << l;

    // With UDP dropped both ways, a dial to host 2 can only come from the sweep's TCP probe.
    EXPECT_TRUE(seeker.waitForLine(after(5s), [&](const std::string& l) { return l == hiddenDial; }))
        << ::testing::PrintToString(seeker.lines());
}
