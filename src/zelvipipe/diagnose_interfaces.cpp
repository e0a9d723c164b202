/*
 * Turns the interface selection into doctor findings in a fixed order: the interfaces in use, then
 * those left out with the reason, then a problem when none is in use. An unreadable table ends the
 * work with one finding, because nothing else can be said. The left-out interfaces are also
 * gathered into one line as the loop runs, so that the closing problem can show them together.
 */
#include "diagnose_interfaces.h"

#include "text.h"

#include <bit>

namespace zelvipipe {

namespace {

// The summary continues a sentence that ends in "is left out: it", so it must start with a verb;
// an empty remedy means there is no advice to give.
struct ReasonText {
    const char* summary;
    const char* remedy;
};

ReasonText textOf(LeaveOutReason r)
{
    // There is no default label, so a compiler can warn when a new reason has no text; the return
    // after the switch still covers a value outside the listed ones.
    switch (r) {
    case LeaveOutReason::Down:
        return { "is down", "if this is the LAN connection, bring it up (plug in the cable, join the Wi-Fi)" };
    case LeaveOutReason::Loopback:
        return { "is the loopback interface", "" };
    case LeaveOutReason::PointToPoint:
        return { "is a point-to-point link (a VPN or a cellular connection)", "" };
    case LeaveOutReason::NoBroadcast:
        return { "cannot broadcast, so it is no LAN", "" };
    case LeaveOutReason::TunnelName:
        return { "is named like a tunnel, VPN or cellular interface", "" };
    case LeaveOutReason::BridgeName:
        return { "is named like a container or virtual-machine bridge, which reaches only this machine's guests", "" };
    case LeaveOutReason::NoIPv4:
        return { "has no IPv4 address",
            "if this is the LAN connection, it needs an IPv4 address: check that the network's router hands "
            "out addresses (DHCP)" };
    case LeaveOutReason::LoopbackAddress:
        return { "has only loopback addresses", "" };
    case LeaveOutReason::LinkLocal:
        return { "has only a link-local address (169.254.x.x): the network gave it no address",
            "reconnect to the network, or check that its router hands out addresses (DHCP)" };
    case LeaveOutReason::BenchmarkRange:
        return { "has only a 198.18.0.0/15 address, which VPN clients use", "" };
    }
    return { "is left out", "" };
}

std::string addressList(const std::vector<IPv4>& ips)
{
    std::string out;
    for (const auto& ip : ips) {
        if (!out.empty())
            out += ',';
        out += ipString(ip);
    }
    return out;
}

} // namespace

std::string networkText(const InterfaceNetwork& n)
{
    if (!n.IPNet)
        return ipString(n.IP);
    int bits = 0;
    for (auto b : n.IPNet->mask)
        bits += std::popcount(b);
    return concat(ipString(n.IP), "/", bits);
}

std::vector<Finding> interfaceFindings(const std::optional<InterfaceSelection>& selection)
{
    std::vector<Finding> out;
    if (!selection) {
        out.push_back(Finding { "interfaces-unreadable", Severity::Problem,
            "the interface table cannot be read, so discovery has no LAN", {},
            "run the doctor on the device itself, not in a sandbox without network access" });
        return out;
    }
    for (const auto& n : selection->Networks) {
        Finding f { "interface-used", Severity::Ok,
            concat(n.Interface.name, " ", networkText(n), " is used for discovery"), {}, "" };
        f.fact("interface", n.Interface.name).fact("address", networkText(n));
        // The broadcast fact is left out when the address is unknown, while multicast is stated as
        // yes or no.
        if (n.Broadcast)
            f.fact("broadcast", ipString(*n.Broadcast));
        f.fact("multicast", n.Interface.has(FlagMulticast) ? "yes" : "no");
        out.push_back(std::move(f));
    }
    std::string leftList;
    for (const auto& l : selection->LeftOut) {
        const ReasonText t = textOf(l.Reason);
        Finding f { "interface-left-out", Severity::Info, concat(l.Interface.name, " is left out: it ", t.summary), {},
            t.remedy };
        f.fact("interface", l.Interface.name).fact("reason", std::string(leaveOutReasonName(l.Reason)));
        if (!l.IPs.empty())
            f.fact("addresses", addressList(l.IPs));
        out.push_back(std::move(f));
        leftList += concat(leftList.empty() ? "" : ", ", l.Interface.name, " (", leaveOutReasonName(l.Reason), ")");
    }
    // The findings for left-out interfaces are Info, so without this one a device with no LAN
    // would show no problem.
    if (selection->Networks.empty()) {
        Finding f { "no-lan-interface", Severity::Problem,
            "no interface connects this device to a LAN, so it sends no beacons there and sweeps nothing", {},
            "connect this device to the same Wi-Fi or Ethernet network as the other one; VPN, container and "
            "link-local interfaces are never used" };
        f.fact("left-out", leftList.empty() ? "none" : leftList);
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace zelvipipe
