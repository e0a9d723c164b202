/*
 * Finds out whether this host can take the discovery port, by binding it and, when it is in use,
 * asking who holds it. UDP is tried first, then TCP. A TCP holder may be another Zelvi node, which
 * is reported as Info and not as a problem, so the port is probed before the finding is chosen.
 * When the TCP port cannot be had, a listener on a port picked by the system is tried in its
 * place.
 */
#include "diagnose_ports.h"

#include "beacon.h"
#include "diagnose_link.h"
#include "sockopt.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace zelvipipe {

namespace {

std::vector<PortHolder> holdersOf(SocketProto proto)
{
    auto all = findPortHolders(proto, kDiscoveryPort);
    const int self = static_cast<int>(::getpid());
    // The doctor's own sockets must not be named as the holder.
    std::erase_if(all, [&](const PortHolder& h) { return h.Pid == self; });
    return all;
}

void addHolderFacts(Finding& f, const std::vector<PortHolder>& holders)
{
    if (holders.empty()) {
        f.fact("holder", "unknown");
        return;
    }
    const PortHolder& h = holders.front();
    // Without a pid the process is unknown, so just the user is given. The facts describe the
    // first holder; the count is added when there are more.
    if (h.Pid > 0)
        f.fact("pid", std::to_string(h.Pid)).fact("process", h.Process);
    f.fact("user", h.User);
    if (holders.size() > 1)
        f.fact("holders", std::to_string(holders.size()));
}

std::string holderText(const std::vector<PortHolder>& holders)
{
    return holders.empty() ? std::string("a process that cannot be named (run the doctor as root to name it)")
                           : describeHolder(holders.front());
}

std::string stopText(const std::vector<PortHolder>& holders)
{
    if (holders.empty() || holders.front().Pid <= 0)
        return "stop the program that holds it";
    return concat("stop ", holders.front().Process, " (pid ", holders.front().Pid, ")");
}

// A node of this host answers at once; anything slower is no Zelvi node.
constexpr auto kLocalProbeLimit = std::chrono::milliseconds(1000);

// Which Zelvi node answers on the discovery port of this host, if any. The first address that
// accepts the connection decides: a port is held by one listener, whatever its addresses.
std::optional<NodeID> localNode(
    const IdentityPtr& identity, const std::vector<InterfaceNetwork>& nets, const CancelToken& token)
{
    // Loopback comes first, as it reaches a listener bound to all addresses; the network addresses
    // follow for one bound to a single address.
    std::vector<std::string> hosts { "127.0.0.1" };
    for (const auto& n : nets)
        hosts.push_back(ipString(n.IP));
    for (const auto& h : hosts)
        if (auto p = nodeAt(h, kDiscoveryPort, identity, kLocalProbeLimit, token); p.Connected)
            return p.ID;
    return std::nullopt;
}

void checkTcp(
    PortProbe& out, const IdentityPtr& identity, const std::vector<InterfaceNetwork>& nets, const CancelToken& token)
{
    auto ln = TcpListener::listen("", kDiscoveryPort);
    if (ln) {
        out.Listener = std::move(*ln);
        out.Findings.push_back(Finding { "tcp-port-free", Severity::Ok,
            concat("TCP port ", kDiscoveryPort, " is free: this device's node can accept links there"), {}, "" });
        return;
    }
    // Only a port in use has a holder to look for; other errors point at missing rights or a
    // sandbox.
    if (ln.error().sysErrno() != EADDRINUSE) {
        Finding f { "tcp-listen-failed", Severity::Problem,
            concat("this device cannot listen on TCP port ", kDiscoveryPort), {},
            "check that this user may open network sockets here (a sandbox or a security policy may forbid it)" };
        f.fact("error", ln.error().message());
        out.Findings.push_back(std::move(f));
    } else {
        const auto holders = holdersOf(SocketProto::Tcp);
        out.LocalNode = localNode(identity, nets, token);
        // A node that completed the handshake settles it; process names are the fallback. The list
        // must not be empty, because all_of is true for an empty one and an unknown holder would
        // pass as Zelvi. One foreign name among the holders, such as zelvi beside another program,
        // makes the fallback false.
        const bool zelvi = out.LocalNode
            || (!holders.empty() && std::all_of(holders.begin(), holders.end(), [](const PortHolder& h) {
                   return isZelviProcess(h.Process);
               }));
        if (zelvi) {
            Finding f { "tcp-port-held-by-zelvi", Severity::Info,
                concat(
                    "a Zelvi node of this device listens on TCP port ", kDiscoveryPort, "; the doctor works beside it"),
                {}, "" };
            addHolderFacts(f, holders);
            // Missing when the node was recognised by process name alone.
            if (out.LocalNode)
                f.fact("node-id", out.LocalNode->Hex());
            out.Findings.push_back(std::move(f));
        } else {
            Finding f { "tcp-port-taken", Severity::Problem,
                concat("TCP port ", kDiscoveryPort, " is taken by ", holderText(holders)), {},
                concat(stopText(holders), " or move it to another port: while it holds ", kDiscoveryPort,
                    ", Zelvi listens on a random port, which the sweeps of other devices do not find") };
            addHolderFacts(f, holders);
            out.Findings.push_back(std::move(f));
        }
    }
    // Port 0 lets the system choose a free port. A failure here adds no finding and leaves
    // Listener as it was; the findings above already tell why the wanted port was not available.
    if (auto any = TcpListener::listen("", 0))
        out.Listener = std::move(*any);
}

void checkUdp(PortProbe& out)
{
    auto fd = listenDiscoveryUDP(kDiscoveryPort);
    if (fd) {
        out.UdpBound = true;
        out.Findings.push_back(Finding { "udp-port-free", Severity::Ok,
            concat("UDP port ", kDiscoveryPort, " can be bound for beacons (shared, as every node binds it)"), {},
            "" });
        return;
    }
    const Error& e = fd.error();
    // The bind error may be wrapped, so its direct cause is looked at too; without that, a port in
    // use could be reported as a general failure.
    const bool inUse = e.sysErrno() == EADDRINUSE || (e.cause() && e.cause()->sysErrno() == EADDRINUSE);
    if (!inUse) {
        Finding f { "udp-listen-failed", Severity::Problem,
            concat("this device cannot bind UDP port ", kDiscoveryPort, ", so it hears no beacons"), {},
            "check that this user may open network sockets here (a sandbox or a security policy may forbid it)" };
        f.fact("error", e.message());
        out.Findings.push_back(std::move(f));
        return;
    }
    // There is no node probe here, unlike TCP: nodes share this port, so a holder that blocks it
    // is treated as another program.
    const auto holders = holdersOf(SocketProto::Udp);
    Finding f { "udp-port-taken", Severity::Problem,
        concat("UDP port ", kDiscoveryPort, " is taken by ", holderText(holders),
            ", which does not share it: this device hears no beacons"),
        {},
        concat(stopText(holders), " or move it to another port: while it holds ", kDiscoveryPort,
            ", Zelvi finds other devices only by its sweeps") };
    addHolderFacts(f, holders);
    out.Findings.push_back(std::move(f));
}

} // namespace

// The whole name must match, in lower case: "zelvi-test" would not count.
bool isZelviProcess(std::string_view name)
{
    return name == "zelvi" || name == "zelvi-cli";
}

std::string describeHolder(const PortHolder& h)
{
    // The socket's user can be known while its process is not, so the text falls back to the user
    // and suggests root.
    if (h.Pid <= 0)
        return concat("a process of user ", h.User, " that this user cannot see (run the doctor as root to name it)");
    return concat(h.Process.empty() ? std::string("a process") : h.Process, " (pid ", h.Pid, ", user ", h.User, ")");
}

PortProbe checkPorts(const IdentityPtr& identity, const std::vector<InterfaceNetwork>& nets, const CancelToken& token)
{
    PortProbe out;
    checkUdp(out);
    checkTcp(out, identity, nets, token);
    return out;
}

} // namespace zelvipipe
