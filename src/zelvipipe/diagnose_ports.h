// The doctor's look at the discovery port on this host: can the node bind UDP 53319 (shared, as
// the radar binds it) and listen on TCP 53319, and which process holds the port when it cannot.
// A Zelvi node of this host holding the port is no fault: it is recognised by its TLS handshake
// or its name and reported as such.
#pragma once

#include "cancel.h"
#include "diagnosis.h"
#include "netif.h"
#include "node_id.h"
#include "port_holders.h"
#include "tcp.h"

#include <optional>
#include <vector>

namespace zelvipipe {

struct PortProbe {
    std::vector<Finding> Findings;
    // The doctor's own listener: on 53319 when it was free, else on a port the system chose.
    std::optional<TcpListener> Listener;
    // The Zelvi node of this host that listens on TCP 53319, when there is one.
    std::optional<NodeID> LocalNode;
    bool UdpBound { false }; // UDP 53319 could be bound as the radar binds it
};

PortProbe checkPorts(const IdentityPtr& identity, const std::vector<InterfaceNetwork>& nets, const CancelToken& token);

// True for the process names of Zelvi's own programs.
bool isZelviProcess(std::string_view name);

// "python3 (pid 4242, user root)", or what can be said of a holder this user cannot see.
std::string describeHolder(const PortHolder& h);

} // namespace zelvipipe
