// The IPv4 UDP sockets of discovery: the option hook the discovery socket is opened with, so that
// several copies of the program on one host can all bind the discovery port and send to broadcast
// addresses, and the few UDP calls the radar makes (binding, group membership, sending).
#pragma once

#include "bytes.h"
#include "errors.h"
#include "netif.h"
#include "unique_fd.h"

#include <cstdint>
#include <string_view>

namespace zelvipipe {

// Runs on a new socket before it is bound: address reuse (its failure is returned and makes the
// socket's creation fail), then port reuse and broadcast (failures of these two are ignored).
// network and address name what the socket is for ("udp4", "0.0.0.0:53319"); the options do not
// depend on them.
Status udpSocketControl(std::string_view network, std::string_view address, int fd);

// An IPv4 UDP socket set up by udpSocketControl and bound to port on all addresses (0: an
// ephemeral port).
Result<UniqueFd> listenDiscoveryUDP(std::uint16_t port);

// A UDP socket bound to ip on an ephemeral port, permitted to broadcast.
Result<UniqueFd> openBroadcastSender(const IPv4& ip);

// Joins group on the interface with the OS index ifIndex; 0 lets the system choose the interface.
// Already being a member counts as success.
Status joinMulticastGroup(int fd, const IPv4& group, int ifIndex);

// Multicast TTL and loopback of outgoing datagrams; failures are ignored.
void setMulticastTTLAndLoop(int fd, int ttl, bool loop);

// Sends one datagram to to:port. With ifIndex above 0 the datagram names its outgoing interface
// itself (IP_PKTINFO), so concurrent senders on one socket never depend on a shared interface
// setting.
Status sendDatagram(int fd, ByteView data, const IPv4& to, std::uint16_t port, int ifIndex = 0);

} // namespace zelvipipe
