/*
 * Turns the kernel's interface list into the IPv4 networks that discovery may use.
 * readInterfaceTable merges the getifaddrs entries into one record per device, leaveOutReason
 * judges each address, and SelectLANInterfaces splits the table into usable networks and left-out
 * interfaces. The functions without a table or network argument read a fresh table and hand the
 * result to their overload. Peer lookup, address listing and sweep targets all work from the
 * resulting network list.
 */
#include "netif.h"

#include "text.h"
#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <tuple>

namespace zelvipipe {

namespace {

// Compared against the lower-cased interface name.
constexpr std::string_view kVirtualPrefixes[] = { "utun", "tun", "tap", "ppp", "ipsec", "wg", "gif", "stf", "anpi",
    "awdl", "llw", "rmnet", "ccmni", "pdp_ip", "clat", "v4-", "dummy", "sit" };

// The host sides of container and virtual-machine networks: addresses there reach the guests
// of this machine, never another device on the LAN.
constexpr std::string_view kBridgePrefixes[]
    = { "docker", "veth", "virbr", "lxcbr", "lxdbr", "cni", "podman", "vboxnet", "vmnet" };

// Docker names the bridge of each user-defined network "br-" and 12 hex digits; other "br-"
// names ("br-lan") are often the real LAN bridge and stay.
bool isDockerNetworkBridge(std::string_view lowerName)
{
    if (lowerName.size() != 15 || !lowerName.starts_with("br-"))
        return false;
    return std::all_of(lowerName.begin() + 3, lowerName.end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Tests each system bit by itself because the two numberings differ: IFF_LOOPBACK is 0x8 on Linux,
// FlagLoopback is 4. System bits without a counterpart here are dropped.
unsigned flagsFromOs(unsigned osFlags)
{
    unsigned f = 0;
    if (osFlags & IFF_UP)
        f |= FlagUp;
    if (osFlags & IFF_BROADCAST)
        f |= FlagBroadcast;
    if (osFlags & IFF_LOOPBACK)
        f |= FlagLoopback;
    if (osFlags & IFF_POINTOPOINT)
        f |= FlagPointToPoint;
    if (osFlags & IFF_MULTICAST)
        f |= FlagMulticast;
    if (osFlags & IFF_RUNNING)
        f |= FlagRunning;
    return f;
}

// Copies the raw address bytes in network order, so the first octet is at index 0: 4 bytes for
// IPv4, 16 for IPv6. A null pointer or another family gives an empty result, which callers see as
// no address or no mask.
Bytes sockaddrBytes(const sockaddr* sa)
{
    if (!sa)
        return {};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        auto* p = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        return Bytes(p, p + 4);
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        auto* p = in6->sin6_addr.s6_addr;
        return Bytes(p, p + 16);
    }
    return {};
}

bool isV4MappedPrefix(const std::uint8_t* p)
{
    static constexpr std::uint8_t prefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    return std::memcmp(p, prefix, 12) == 0;
}

// The IPv4 form of an address: a 4-byte address, or the last 4 bytes of an IPv4-mapped one.
std::optional<IPv4> ipv4Form(const Bytes& ip)
{
    if (ip.size() == 4)
        return IPv4 { ip[0], ip[1], ip[2], ip[3] };
    if (ip.size() == 16 && isV4MappedPrefix(ip.data()))
        return IPv4 { ip[12], ip[13], ip[14], ip[15] };
    return std::nullopt;
}

// Address labels ("eth0:1") name secondary addresses of the device before the colon.
std::string deviceName(const char* name)
{
    std::string_view n(name);
    return std::string(n.substr(0, n.find(':')));
}

} // namespace

std::string ipString(const IPv4& ip)
{
    return concat(int(ip[0]), '.', int(ip[1]), '.', int(ip[2]), '.', int(ip[3]));
}

std::optional<IPv4> parseIPv4(std::string_view text)
{
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // inet_pton needs a zero-terminated string, which a string_view does not promise.
    std::string s(text);
    IPv4 out {};
    if (inet_pton(AF_INET, s.c_str(), out.data()) == 1)
        return out;
    in6_addr a6 {};
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1 && isV4MappedPrefix(a6.s6_addr))
        return IPv4 { a6.s6_addr[12], a6.s6_addr[13], a6.s6_addr[14], a6.s6_addr[15] };
    return std::nullopt;
}

bool IPv4Net::contains(const IPv4& addr) const
{
    for (int i = 0; i < 4; ++i)
        if ((addr[i] & mask[i]) != ip[i])
            return false;
    return true;
}

// Only a failing getifaddrs gives nothing; a failed index or MTU lookup leaves 0 in that field and
// keeps the interface.
std::optional<InterfaceTable> readInterfaceTable()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;

    InterfaceTable table;
    // getifaddrs lists a device once per address, so entries are merged by name without label:
    // "eth0" and "eth0:1" share one record. Index and flags come from the first entry seen. The
    // returned reference holds until the next emplace_back may move the vector, hence it is
    // fetched anew for each list entry.
    auto entryFor = [&](const ifaddrs* ifa) -> OsInterface& {
        std::string name = deviceName(ifa->ifa_name);
        for (auto& e : table)
            if (e.iface.name == name)
                return e;
        OsInterface& e = table.emplace_back();
        e.iface.name = name;
        e.iface.index = static_cast<int>(::if_nametoindex(name.c_str()));
        e.iface.flags = flagsFromOs(ifa->ifa_flags);
        return e;
    };
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name)
            continue;
        // Done before the address check, so that a device without any address still gets a record
        // and can be reported as left out.
        OsInterface& e = entryFor(ifa);
        if (!ifa->ifa_addr)
            continue;
        const int family = ifa->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // sll_addr has room for 8 bytes, while sll_halen may state a longer hardware address;
            // the cap keeps the copy inside the array.
            e.iface.hardwareAddr.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
            e.addresses.push_back(OsAddress { .ip = {}, .mask = {}, .hasMask = false });
        } else if (family == AF_INET || family == AF_INET6) {
            e.addresses.push_back(OsAddress { .ip = sockaddrBytes(ifa->ifa_addr),
                .mask = sockaddrBytes(ifa->ifa_netmask),
                .hasMask = ifa->ifa_netmask != nullptr });
        }
    }
    ::freeifaddrs(list);

    // The MTU is not part of getifaddrs; one ioctl per interface on a scratch socket.
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    for (auto& e : table) {
        ifreq req {};
        // The name and its terminating zero must fit in ifr_name, which is IFNAMSIZ bytes. Without
        // a socket, or when the ioctl fails, the MTU stays 0.
        if (probe.valid() && e.iface.name.size() < IFNAMSIZ) {
            std::memcpy(req.ifr_name, e.iface.name.c_str(), e.iface.name.size() + 1);
            if (::ioctl(probe.get(), SIOCGIFMTU, &req) == 0)
                e.iface.mtu = req.ifr_mtu;
        }
    }
    // The OS's interface order is index order; names are unique, so the order is total.
    std::sort(table.begin(), table.end(), [](const OsInterface& a, const OsInterface& b) {
        return std::tie(a.iface.index, a.iface.name) < std::tie(b.iface.index, b.iface.name);
    });
    return table;
}

std::string_view leaveOutReasonName(LeaveOutReason r)
{
    switch (r) {
    case LeaveOutReason::Down:
        return "down";
    case LeaveOutReason::Loopback:
        return "loopback";
    case LeaveOutReason::PointToPoint:
        return "point-to-point";
    case LeaveOutReason::NoBroadcast:
        return "no-broadcast";
    case LeaveOutReason::TunnelName:
        return "tunnel";
    case LeaveOutReason::BridgeName:
        return "container-bridge";
    case LeaveOutReason::NoIPv4:
        return "no-ipv4";
    case LeaveOutReason::LoopbackAddress:
        return "loopback-address";
    case LeaveOutReason::LinkLocal:
        return "link-local";
    case LeaveOutReason::BenchmarkRange:
        return "benchmark-range";
    }
    return "unknown";
}

// The order of the checks decides which reason is reported: a "docker0" that is down counts as
// down, not as a bridge. Flags and name come before the address, so a call without an address
// still finds the interface's own reason and falls back to NoIPv4.
std::optional<LeaveOutReason> leaveOutReason(const NetInterface& iface, const std::optional<IPv4>& ip)
{
    if (!iface.has(FlagUp))
        return LeaveOutReason::Down;
    if (iface.has(FlagLoopback))
        return LeaveOutReason::Loopback;
    if (iface.has(FlagPointToPoint))
        return LeaveOutReason::PointToPoint;
    if (!iface.has(FlagBroadcast))
        return LeaveOutReason::NoBroadcast;
    const std::string name = asciiLower(iface.name);
    for (auto prefix : kVirtualPrefixes)
        if (name.starts_with(prefix))
            return LeaveOutReason::TunnelName;
    for (auto prefix : kBridgePrefixes)
        if (name.starts_with(prefix))
            return LeaveOutReason::BridgeName;
    if (isDockerNetworkBridge(name))
        return LeaveOutReason::BridgeName;
    if (!ip)
        return LeaveOutReason::NoIPv4;
    const IPv4& a = *ip;
    if (a[0] == 127)
        return LeaveOutReason::LoopbackAddress;
    if (a[0] == 169 && a[1] == 254)
        return LeaveOutReason::LinkLocal;
    // The benchmarking range 198.18.0.0/15, which some VPN clients use for their tunnels.
    if (a[0] == 198 && (a[1] == 18 || a[1] == 19))
        return LeaveOutReason::BenchmarkRange;
    return std::nullopt;
}

bool isVirtualInterface(const NetInterface& iface, const std::optional<IPv4>& ip)
{
    return leaveOutReason(iface, ip).has_value();
}

// Judges every address on its own, so an interface can yield several networks. It appears in
// LeftOut just when it yields none; if one address is usable, its rejected ones are not reported.
InterfaceSelection SelectLANInterfaces(const InterfaceTable& table)
{
    InterfaceSelection out;
    for (const auto& entry : table) {
        const size_t before = out.Networks.size();
        LeftOutInterface left { entry.iface, {}, LeaveOutReason::NoIPv4 };
        std::optional<LeaveOutReason> firstReason;
        for (const auto& addr : entry.addresses) {
            if (!addr.hasMask)
                continue;
            std::optional<IPv4> ip = ipv4Form(addr.ip);
            // leaveOutReason always gives a reason when ip is empty, so past this block ip holds a
            // value and can be dereferenced.
            if (auto why = leaveOutReason(entry.iface, ip)) {
                // An IPv6 address is skipped without a trace, so that it cannot supply the
                // reported reason ahead of an IPv4 one.
                if (ip) {
                    left.IPs.push_back(*ip);
                    if (!firstReason)
                        firstReason = why;
                }
                continue;
            }
            Bytes mask = addr.mask;
            if (mask.size() == 16)
                mask.erase(mask.begin(), mask.begin() + 12);
            InterfaceNetwork n;
            n.Interface = entry.iface;
            n.IP = *ip;
            if (mask.size() == 4) {
                IPv4Net net;
                IPv4 bcast {};
                for (int i = 0; i < 4; ++i) {
                    net.mask[i] = mask[i];
                    net.ip[i] = static_cast<std::uint8_t>(n.IP[i] & mask[i]);
                    bcast[i] = static_cast<std::uint8_t>(n.IP[i] | static_cast<std::uint8_t>(~mask[i]));
                }
                n.IPNet = net;
                n.Broadcast = bcast;
            }
            out.Networks.push_back(std::move(n));
        }
        if (out.Networks.size() == before) {
            // Without an IPv4 address the interface's own flags or name may still be the reason.
            left.Reason = firstReason ? *firstReason : *leaveOutReason(entry.iface, std::nullopt);
            out.LeftOut.push_back(std::move(left));
        }
    }
    return out;
}

std::optional<InterfaceSelection> SelectLANInterfaces()
{
    auto table = readInterfaceTable();
    if (!table)
        return std::nullopt;
    return SelectLANInterfaces(*table);
}

std::vector<InterfaceNetwork> PhysicalLANNetworks(const InterfaceTable& table)
{
    return SelectLANInterfaces(table).Networks;
}

std::vector<InterfaceNetwork> PhysicalLANNetworks()
{
    auto table = readInterfaceTable();
    if (!table)
        return {};
    return PhysicalLANNetworks(*table);
}

// Takes the first network in list order that contains the peer, not the narrowest. A host name, a
// plain IPv6 address or a loopback peer gives nothing, as does a peer outside the listed subnets,
// such as one behind a router.
std::optional<IPv4> LocalIPForPeer(std::string_view host, const std::vector<InterfaceNetwork>& nets)
{
    std::optional<IPv4> peer = parseIPv4(host);
    if (!peer || (*peer)[0] == 127)
        return std::nullopt;
    for (const auto& n : nets)
        if (n.IPNet && n.IPNet->contains(*peer))
            return n.IP;
    return std::nullopt;
}

std::optional<IPv4> LocalIPForPeer(std::string_view host)
{
    // Cheap rejections first: no interface table is read for names or loopback.
    std::optional<IPv4> peer = parseIPv4(host);
    if (!peer || (*peer)[0] == 127)
        return std::nullopt;
    return LocalIPForPeer(host, PhysicalLANNetworks());
}

std::vector<std::string> LANAddresses(const std::vector<InterfaceNetwork>& nets)
{
    std::vector<std::string> out;
    for (const auto& n : nets) {
        std::string s = ipString(n.IP);
        if (std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(std::move(s));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> LANAddresses()
{
    return LANAddresses(PhysicalLANNetworks());
}

std::vector<std::string> buildSubnetTargets(const std::vector<InterfaceNetwork>& nets)
{
    // Collected from all networks before any target is made, so that an own address on one
    // interface is also skipped when it falls in the /24 of another.
    std::set<std::string> own;
    for (const auto& n : nets)
        own.insert(ipString(n.IP));
    std::vector<std::string> out;
    // Keeps two interfaces in the same /24 from listing each target twice.
    std::set<std::string> seen;
    for (const auto& n : nets) {
        // The /24 around the own address, whatever the real mask: wide LANs are swept only near
        // the node, narrow ones across their whole /24.
        for (int last = 1; last <= 254; ++last) {
            std::string a = concat(int(n.IP[0]), '.', int(n.IP[1]), '.', int(n.IP[2]), '.', last);
            if (own.contains(a) || seen.contains(a))
                continue;
            seen.insert(a);
            out.push_back(std::move(a));
            if (out.size() == kMaxSubnetTargets)
                return out;
        }
    }
    return out;
}

std::vector<std::string> buildSubnetTargets()
{
    return buildSubnetTargets(PhysicalLANNetworks());
}

} // namespace zelvipipe
