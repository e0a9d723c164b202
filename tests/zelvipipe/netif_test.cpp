/*
 * Checks how a table of network interfaces is reduced to the networks a node can use on a LAN, and
 * what is then derived from them: the addresses to sweep, the node's own address list and the
 * source address for a peer. The small builders make interfaces and addresses in memory, so
 * results don't depend on the machine the tests run on. Networks for the sweep, address list and
 * peer tests come out of PhysicalLANNetworks itself, so a change there can show up in those tests
 * as well.
 */
#include "zelvipipe/netif.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace zelvipipe;

namespace {

// Flags of an interface that no flag rule rejects. Cases add or clear single bits, as in kLan &
// ~FlagUp, so that one flag alone can explain a changed result.
constexpr unsigned kLan = FlagUp | FlagBroadcast | FlagMulticast | FlagRunning;

NetInterface iface(std::string name, unsigned flags = kLan, int index = 2)
{
    NetInterface i;
    i.index = index;
    i.mtu = 1500;
    i.name = std::move(name);
    i.flags = flags;
    return i;
}

// Expects a prefix from 0 to 32; a larger one would write past the four mask bytes. Bits are set
// from the top of each byte: for /26 the first three bytes become 255 and the last gets 0x80 |
// 0x40 = 192.
OsAddress v4(IPv4 ip, int prefix)
{
    OsAddress a;
    a.ip = Bytes(ip.begin(), ip.end());
    a.mask = Bytes(4, 0);
    for (int bit = 0; bit < prefix; ++bit)
        a.mask[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return a;
}

// Takes its network from PhysicalLANNetworks instead of filling the fields by hand, so IPNet and
// Broadcast are those the code computes. The address must therefore be one that is kept: a
// loopback or link-local one gives no network and fails the check below.
InterfaceNetwork net(std::string name, IPv4 ip, int prefix, int index = 2)
{
    OsInterface os { iface(std::move(name), kLan, index), { v4(ip, prefix) } };
    auto nets = PhysicalLANNetworks(InterfaceTable { os });
    EXPECT_EQ(nets.size(), 1u);
    return nets.empty() ? InterfaceNetwork {} : nets.front();
}

std::string str(const std::optional<IPv4>& ip)
{
    return ip ? ipString(*ip) : "none";
}

} // namespace

TEST(IsVirtualInterface, FlagNameAndAddressRules)
{
    struct Case {
        const char* what;
        NetInterface iface;
        std::optional<IPv4> ip;
        bool isVirtual;
    };
    const IPv4 lanIP { 192, 168, 1, 10 };
    // Names must match from the start and without regard to case: TUN0 is virtual, mytun is not.
    // The 198.18/15 rows probe both edges of the range, since a 15-bit prefix leaves the lowest
    // bit of the second byte free and so covers 198.18 and 198.19 but neither 198.17 nor 198.20.
    // An absent address counts as virtual even on an otherwise usable interface.
    const Case cases[] = {
        { "plain Ethernet", iface("eth0"), lanIP, false },
        { "multicast and running play no part", iface("eth0", FlagUp | FlagBroadcast), lanIP, false },
        { "down", iface("eth0", kLan & ~FlagUp), lanIP, true },
        { "loopback flag", iface("lo0", kLan | FlagLoopback), lanIP, true },
        { "point-to-point", iface("wwan0", kLan | FlagPointToPoint), lanIP, true },
        { "no broadcast", iface("eth0", kLan & ~FlagBroadcast), lanIP, true },
        { "upper-case prefix", iface("TUN0"), lanIP, true },
        { "mixed-case prefix", iface("Wg-Home"), lanIP, true },
        { "prefix in the middle", iface("eth-wg0"), lanIP, false },
        { "prefix at the end", iface("mytun"), lanIP, false },
        { "v4- needs its dash", iface("v4rmnet"), lanIP, false },
        { "not IPv4", iface("eth0"), std::nullopt, true },
        { "loopback address", iface("eth0"), IPv4 { 127, 3, 4, 5 }, true },
        { "link-local", iface("eth0"), IPv4 { 169, 254, 7, 1 }, true },
        { "next to link-local", iface("eth0"), IPv4 { 169, 253, 7, 1 }, false },
        { "198.18/15 low", iface("eth0"), IPv4 { 198, 18, 0, 1 }, true },
        { "198.18/15 high", iface("eth0"), IPv4 { 198, 19, 255, 254 }, true },
        { "below 198.18/15", iface("eth0"), IPv4 { 198, 17, 0, 1 }, false },
        { "above 198.18/15", iface("eth0"), IPv4 { 198, 20, 0, 1 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isVirtualInterface(c.iface, c.ip), c.isVirtual) << c.what;
}

TEST(IsVirtualInterface, EveryVirtualPrefixInAnyCase)
{
    const char* prefixes[] = { "utun", "tun", "tap", "ppp", "ipsec", "wg", "gif", "stf", "anpi", "awdl", "llw", "rmnet",
        "ccmni", "pdp_ip", "clat", "v4-", "dummy", "sit" };
    for (std::string p : prefixes) {
        std::string upper = p;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(isVirtualInterface(iface(p + "0"), IPv4 { 10, 0, 0, 2 })) << p;
        EXPECT_TRUE(isVirtualInterface(iface(upper + "7"), IPv4 { 10, 0, 0, 2 })) << upper;
        EXPECT_FALSE(isVirtualInterface(iface("en" + p), IPv4 { 10, 0, 0, 2 })) << "en" << p;
    }
}

TEST(PhysicalLANNetworks, KeepsUsableIPv4AddressesInTableOrder)
{
    OsAddress hw;
    hw.hasMask = false; // a hardware address entry
    OsAddress v6;
    v6.ip = Bytes { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    v6.mask = Bytes(16, 0xff);
    OsAddress mapped; // an IPv4-mapped address with a 16-byte mask
    mapped.ip = Bytes { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3 };
    mapped.mask = Bytes(16, 0xff);
    mapped.mask[15] = 0xc0;
    OsAddress oddMask = v4({ 10, 9, 9, 9 }, 8);
    // Three bytes are no IPv4 mask. The address is still kept, but with neither IPNet nor
    // Broadcast, so users of the result have to test both before reading them.
    oddMask.mask.resize(3);

    // Four of these addresses survive: two from eth0 and two from enp3s0. The lo and tun0 rows are
    // dropped as interfaces, the wlan0 row because each of its addresses is refused on its own.
    const InterfaceTable table {
        { iface("lo", FlagUp | FlagLoopback, 1), { v4({ 127, 0, 0, 1 }, 8) } },
        { iface("eth0", kLan, 2), { hw, v4({ 192, 168, 1, 70 }, 26), v6, mapped } },
        { iface("wlan0", kLan, 3), { v4({ 169, 254, 9, 9 }, 16), v4({ 127, 0, 0, 5 }, 8), v4({ 198, 18, 1, 1 }, 15) } },
        { iface("tun0", kLan, 4), { v4({ 10, 8, 0, 2 }, 24) } },
        { iface("enp3s0", kLan, 5), { oddMask, v4({ 172, 16, 4, 4 }, 12) } },
    };
    auto nets = PhysicalLANNetworks(table);
    ASSERT_EQ(nets.size(), 4u);

    EXPECT_EQ(nets[0].Interface.name, "eth0");
    EXPECT_EQ(ipString(nets[0].IP), "192.168.1.70");
    ASSERT_TRUE(nets[0].IPNet);
    // Address and mask are combined byte by byte: 70 & 192 = 64 gives the network, and setting the
    // six host bits, 64 | 63 = 127, gives the broadcast address.
    EXPECT_EQ(ipString(nets[0].IPNet->ip), "192.168.1.64");
    EXPECT_EQ(ipString(nets[0].IPNet->mask), "255.255.255.192");
    EXPECT_EQ(str(nets[0].Broadcast), "192.168.1.127");

    EXPECT_EQ(ipString(nets[1].IP), "10.1.2.3");
    EXPECT_EQ(ipString(nets[1].IPNet->ip), "10.1.2.0");
    EXPECT_EQ(str(nets[1].Broadcast), "10.1.2.63");

    EXPECT_EQ(nets[2].Interface.name, "enp3s0");
    EXPECT_EQ(ipString(nets[2].IP), "10.9.9.9");
    EXPECT_FALSE(nets[2].IPNet);
    EXPECT_FALSE(nets[2].Broadcast);

    EXPECT_EQ(ipString(nets[3].IP), "172.16.4.4");
    EXPECT_EQ(str(nets[3].Broadcast), "172.31.255.255");
    EXPECT_EQ(nets[3].Interface.index, 5);
}

TEST(PhysicalLANNetworks, EmptyTableGivesNothing)
{
    EXPECT_TRUE(PhysicalLANNetworks(InterfaceTable {}).empty());
    EXPECT_TRUE(buildSubnetTargets(std::vector<InterfaceNetwork> {}).empty());
    EXPECT_TRUE(LANAddresses(std::vector<InterfaceNetwork> {}).empty());
}

TEST(BuildSubnetTargets, SweepsTheSlash24AroundEachOwnAddress)
{
    struct Case {
        const char* what;
        std::vector<InterfaceNetwork> nets;
        size_t count;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // A /24 has 254 host addresses, .1 to .254; less the node's own that makes 253, and less two
    // own addresses on a shared block 252. The real prefix changes nothing: neither does the /16
    // widen the sweep nor the /26 narrow it.
    const Case cases[] = {
        { "a /16 is swept only near the node", { net("eth0", { 10, 1, 2, 10 }, 16) }, 253,
            { "10.1.2.1", "10.1.2.9", "10.1.2.11", "10.1.2.254" },
            { "10.1.2.10", "10.1.2.0", "10.1.2.255", "10.1.3.1", "10.1.1.254" } },
        { "a /26 is swept across its whole /24", { net("eth0", { 192, 168, 1, 70 }, 26) }, 253,
            { "192.168.1.1", "192.168.1.63", "192.168.1.128", "192.168.1.254" },
            { "192.168.1.70", "192.168.1.0", "192.168.1.255" } },
        { "two interfaces on one /24 give it once, less both own addresses",
            { net("eth0", { 10, 0, 0, 5 }, 24, 2), net("wlan0", { 10, 0, 0, 9 }, 24, 3) }, 252,
            { "10.0.0.4", "10.0.0.6", "10.0.0.10" }, { "10.0.0.5", "10.0.0.9" } },
    };
    for (const auto& c : cases) {
        auto targets = buildSubnetTargets(c.nets);
        EXPECT_EQ(targets.size(), c.count) << c.what;
        EXPECT_EQ(std::set<std::string>(targets.begin(), targets.end()).size(), targets.size()) << c.what;
        std::set<std::string> all(targets.begin(), targets.end());
        for (const auto& p : c.present)
            EXPECT_TRUE(all.contains(p)) << c.what << ": " << p;
        for (const auto& a : c.absent)
            EXPECT_FALSE(all.contains(a)) << c.what << ": " << a;
    }
}

TEST(BuildSubnetTargets, AscendingOrderAndThe512Cap)
{
    // One own address is the lowest of its block and the next one the highest, so the first block
    // must begin at .2 and the second end at .253.
    auto targets = buildSubnetTargets({ net("eth0", { 10, 0, 1, 1 }, 24, 2), net("eth1", { 10, 0, 2, 254 }, 24, 3),
        net("eth2", { 10, 0, 3, 3 }, 24, 4) });
    // The first two blocks give 253 + 253 = 506, which leaves six places for the third: .1, .2,
    // .4, .5, .6 and .7. The assertion also guards the indexing below.
    ASSERT_EQ(targets.size(), kMaxSubnetTargets);
    // 253 of the first block, 253 of the second, then the third block from its start.
    EXPECT_EQ(targets[0], "10.0.1.2");
    EXPECT_EQ(targets[252], "10.0.1.254");
    EXPECT_EQ(targets[253], "10.0.2.1");
    EXPECT_EQ(targets[505], "10.0.2.253");
    EXPECT_EQ(targets[506], "10.0.3.1");
    EXPECT_EQ(targets[507], "10.0.3.2");
    EXPECT_EQ(targets[508], "10.0.3.4"); // its own address is skipped
    EXPECT_EQ(targets[511], "10.0.3.7");
}

TEST(LANAddresses, UniqueAndSortedAsText)
{
    auto addrs = LANAddresses({ net("eth0", { 10, 0, 0, 12 }, 24, 2), net("wlan0", { 10, 0, 0, 2 }, 24, 3),
        net("eth1", { 10, 0, 0, 12 }, 24, 4), net("eth2", { 192, 168, 0, 1 }, 24, 5),
        net("eth3", { 9, 9, 9, 9 }, 24, 6) });
    EXPECT_EQ(addrs, (std::vector<std::string> { "10.0.0.12", "10.0.0.2", "192.168.0.1", "9.9.9.9" }));
}

TEST(LocalIPForPeer, OwnAddressOnThePeersSubnet)
{
    const std::vector<InterfaceNetwork> nets { net("eth0", { 192, 168, 1, 10 }, 24, 2),
        net("wlan0", { 10, 0, 0, 5 }, 8, 3), net("eth1", { 10, 1, 0, 5 }, 16, 4) };
    struct Case {
        const char* host;
        const char* want;
    };
    // The host has to be a bare address. An IPv4-mapped IPv6 form is reduced to its IPv4 part,
    // while a name, a port or a leading blank gives none.
    const Case cases[] = {
        { "192.168.1.77", "192.168.1.10" },
        { "10.1.2.3", "10.0.0.5" }, // the first subnet that holds it wins
        { "::ffff:192.168.1.9", "192.168.1.10" },
        { "172.16.0.1", "none" },
        { "printer.local", "none" },
        { "fe80::1", "none" },
        { "127.0.0.1", "none" },
        { "", "none" },
        { "192.168.1.77:53319", "none" },
        { " 192.168.1.77", "none" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(LocalIPForPeer(c.host, nets)), c.want) << c.host;

    // Loopback peers get no source address even where some subnet would contain them.
    InterfaceNetwork everything = net("eth9", { 10, 0, 0, 7 }, 0, 9);
    EXPECT_EQ(str(LocalIPForPeer("127.0.0.1", { everything })), "none");
    EXPECT_EQ(str(LocalIPForPeer("8.8.8.8", { everything })), "10.0.0.7");

    // An entry whose mask was not an IPv4 mask holds no address.
    InterfaceNetwork noNet = nets[0];
    noNet.IPNet.reset();
    EXPECT_EQ(str(LocalIPForPeer("192.168.1.77", { noNet })), "none");
}

TEST(IsVirtualInterface, ContainerAndVirtualMachineBridgesByName)
{
    struct Case {
        const char* name;
        bool bridge;
    };
    const Case cases[] = {
        { "docker0", true }, { "DOCKER0", true }, { "veth3f2a9c0", true }, { "virbr0", true }, { "lxcbr0", true },
        { "lxdbr0", true }, { "cni0", true }, { "podman1", true }, { "vboxnet0", true }, { "vmnet8", true },
        // Docker's user-defined networks: "br-" and exactly 12 hex digits.
        { "br-0123456789ab", true }, { "br-0123456789AB", true }, { "br-0123456789a", false },
        { "br-0123456789abc", false }, { "br-0123456789ag", false },
        // A router's LAN bridge, or a name that merely contains a bridge name, stays.
        { "br-lan", false }, { "br0", false }, { "mydocker0", false }, { "enveth0", false },
    };
    for (const auto& c : cases) {
        auto why = leaveOutReason(iface(c.name), IPv4 { 172, 17, 0, 1 });
        EXPECT_EQ(why == LeaveOutReason::BridgeName, c.bridge) << c.name;
        EXPECT_EQ(isVirtualInterface(iface(c.name), IPv4 { 172, 17, 0, 1 }), c.bridge) << c.name;
    }
}

TEST(SelectLANInterfaces, KeepsWhatPhysicalLANNetworksKeepsAndSaysWhyTheRestIsLeftOut)
{
    OsAddress v6;
    v6.ip = Bytes { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    v6.mask = Bytes(16, 0xff);
    const InterfaceTable table {
        { iface("lo", FlagUp | FlagLoopback, 1), { v4({ 127, 0, 0, 1 }, 8) } },
        { iface("eth0", kLan, 2), { v4({ 192, 168, 1, 70 }, 24), v4({ 169, 254, 1, 1 }, 16), v6 } },
        { iface("wlan0", kLan & ~FlagUp, 3), { v4({ 192, 168, 2, 5 }, 24) } },
        { iface("docker0", kLan, 4), { v4({ 172, 17, 0, 1 }, 16) } },
        { iface("eth1", kLan, 5), { v6 } },
        { iface("eth2", kLan, 6), { v4({ 169, 254, 3, 3 }, 16), v4({ 198, 18, 0, 1 }, 15) } },
        { iface("wg0", kLan, 7), {} },
    };
    const InterfaceSelection s = SelectLANInterfaces(table);

    const auto physical = PhysicalLANNetworks(table);
    ASSERT_EQ(s.Networks.size(), physical.size());
    ASSERT_EQ(s.Networks.size(), 1u);
    EXPECT_EQ(s.Networks[0].Interface.name, "eth0");
    EXPECT_EQ(ipString(s.Networks[0].IP), "192.168.1.70");

    // The rows also fix which rule is asked first. lo lacks the broadcast flag too but is reported
    // as loopback, and wg0 has no address yet is a tunnel and not no-ipv4. IPv6 addresses don't
    // appear in the IP list, which is why eth1 has none.
    struct Want {
        const char* name;
        const char* reason;
        std::vector<std::string> ips;
    };
    // eth0 is used, so its link-local address is no reason to list it; an interface with
    // several bad addresses is listed with the reason of the first.
    const Want want[] = {
        { "lo", "loopback", { "127.0.0.1" } },
        { "wlan0", "down", { "192.168.2.5" } },
        { "docker0", "container-bridge", { "172.17.0.1" } },
        { "eth1", "no-ipv4", {} },
        { "eth2", "link-local", { "169.254.3.3", "198.18.0.1" } },
        { "wg0", "tunnel", {} },
    };
    ASSERT_EQ(s.LeftOut.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const auto& l = s.LeftOut[i];
        EXPECT_EQ(l.Interface.name, want[i].name);
        EXPECT_EQ(leaveOutReasonName(l.Reason), want[i].reason) << want[i].name;
        std::vector<std::string> ips;
        for (const auto& ip : l.IPs)
            ips.push_back(ipString(ip));
        EXPECT_EQ(ips, want[i].ips) << want[i].name;
    }
}
