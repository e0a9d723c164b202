// The node's physical IPv4 LAN attachments: which interfaces and addresses discovery, sweeps and
// source-address choice may use. Tunnels, VPNs, cellular links, container and virtual-machine
// bridges, loopback, link-local and benchmark-range addresses are left out, so that beacons and
// probes never leave through them.
//
// Every public function reads the operating system's interface table afresh; nothing is cached,
// so a change of network shows in the next call. Each also has an overload over a table or a list
// of networks that the caller supplies, which holds the whole selection logic.
#pragma once

#include "bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvipipe {

using IPv4 = std::array<std::uint8_t, 4>;

// Dotted-decimal text of an address.
std::string ipString(const IPv4& ip);
// Parses a literal IPv4 address, or an IPv4-mapped IPv6 address ("::ffff:10.0.0.1"). No name
// resolution.
std::optional<IPv4> parseIPv4(std::string_view text);

// Interface flags, as the operating system reports them.
enum InterfaceFlag : unsigned {
    FlagUp = 1u << 0,
    FlagBroadcast = 1u << 1,
    FlagLoopback = 1u << 2,
    FlagPointToPoint = 1u << 3,
    FlagMulticast = 1u << 4,
    FlagRunning = 1u << 5,
};

// The operating system's record of one interface.
struct NetInterface {
    int index { 0 }; // the OS interface index
    int mtu { 0 };
    std::string name;
    Bytes hardwareAddr;
    unsigned flags { 0 };

    bool has(InterfaceFlag f) const { return (flags & f) != 0; }
};

// A subnet: network address (host bits cleared) and mask.
struct IPv4Net {
    IPv4 ip {};
    IPv4 mask {};
    bool contains(const IPv4& addr) const;
};

// One usable IPv4 address of a physical LAN interface.
struct InterfaceNetwork {
    NetInterface Interface;
    IPv4 IP {};
    // Empty only when the interface reported a mask that is not an IPv4 mask; such an entry
    // contains no address.
    std::optional<IPv4Net> IPNet;
    // The subnet's directed broadcast address; empty under the same condition as IPNet.
    std::optional<IPv4> Broadcast;
};

// One address as the OS lists it. An address without a mask is some other kind of address (a
// hardware address entry, say) and is skipped by the selection.
struct OsAddress {
    Bytes ip; // 4 bytes, or 16 for IPv6 (IPv4-mapped addresses included)
    Bytes mask; // 4 or 16 bytes
    bool hasMask { true };
};

struct OsInterface {
    NetInterface iface;
    std::vector<OsAddress> addresses;
};

using InterfaceTable = std::vector<OsInterface>;

// Reads the interface table, in the OS's interface order; nothing when it cannot be read.
std::optional<InterfaceTable> readInterfaceTable();

// Why an interface, or an address on it, is not part of the LAN. The first rule that matches
// gives the reason: the interface's flags, then its name, then the address.
enum class LeaveOutReason {
    Down,
    Loopback,
    PointToPoint, // VPNs and cellular links
    NoBroadcast,
    TunnelName, // named like a tunnel, VPN or cellular interface
    BridgeName, // named like a container or virtual-machine bridge
    NoIPv4,
    LoopbackAddress,
    LinkLocal,
    BenchmarkRange, // 198.18.0.0/15, used by some VPN clients
};

// A stable lower-case name of the reason ("down", "container-bridge", "no-ipv4", ...).
std::string_view leaveOutReasonName(LeaveOutReason r);

// Why the interface, or the address on it (none: not an IPv4 address), is to be ignored;
// nothing when it is part of the LAN.
std::optional<LeaveOutReason> leaveOutReason(const NetInterface& iface, const std::optional<IPv4>& ip);
bool isVirtualInterface(const NetInterface& iface, const std::optional<IPv4>& ip);

// An interface that contributes no network, with the reason for its first IPv4 address (or the
// interface's own reason when it has none).
struct LeftOutInterface {
    NetInterface Interface;
    std::vector<IPv4> IPs; // its IPv4 addresses, all left out
    LeaveOutReason Reason { LeaveOutReason::NoIPv4 };
};

// The selection with its leftovers, for tools that explain it.
struct InterfaceSelection {
    std::vector<InterfaceNetwork> Networks; // what PhysicalLANNetworks gives
    std::vector<LeftOutInterface> LeftOut; // in table order
};

// Nothing when the interface table cannot be read.
std::optional<InterfaceSelection> SelectLANInterfaces();
InterfaceSelection SelectLANInterfaces(const InterfaceTable& table);

std::vector<InterfaceNetwork> PhysicalLANNetworks();
std::vector<InterfaceNetwork> PhysicalLANNetworks(const InterfaceTable& table);

// The node's own address on the subnet that holds the peer's literal IPv4 address.
std::optional<IPv4> LocalIPForPeer(std::string_view host);
std::optional<IPv4> LocalIPForPeer(std::string_view host, const std::vector<InterfaceNetwork>& nets);

// The node's usable addresses in dotted form, without repeats, sorted as plain text.
std::vector<std::string> LANAddresses();
std::vector<std::string> LANAddresses(const std::vector<InterfaceNetwork>& nets);

// At most this many sweep targets.
inline constexpr size_t kMaxSubnetTargets = 512;

// The addresses a subnet sweep probes: the /24 around each own address, less the own addresses.
std::vector<std::string> buildSubnetTargets();
std::vector<std::string> buildSubnetTargets(const std::vector<InterfaceNetwork>& nets);

} // namespace zelvipipe
