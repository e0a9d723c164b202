/*
 * Opens IPv4 UDP sockets, one kind bound to all interfaces for listening and one bound to a given
 * local address for broadcasting. Multicast settings are applied to a descriptor the caller
 * supplies, and a datagram can be steered to an interface as it is sent. Failures come back as
 * errors built from errno, except for options whose result is ignored.
 */
#include "sockopt.h"

#include "text.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zelvipipe {

namespace {

sockaddr_in toSockaddr(const IPv4& ip, std::uint16_t port)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // The address bytes are taken to be in network order already and are copied as they stand;
    // only the port needs htons.
    std::memcpy(&sa.sin_addr, ip.data(), 4);
    return sa;
}

int setIntOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value);
}

} // namespace

Status udpSocketControl(std::string_view /*network*/, std::string_view /*address*/, int fd)
{
    // Kept until the other options have been tried, because those calls may overwrite errno.
    std::optional<Error> reuseErr;
    if (setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
        reuseErr = Error::fromErrno("setsockopt SO_REUSEADDR", errno);
    // Without port reuse only the first copy on a host hears beacons; it still works otherwise.
    setIntOption(fd, SOL_SOCKET, SO_REUSEPORT, 1);
    setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
    if (reuseErr)
        return fail(*reuseErr);
    return {};
}

Result<UniqueFd> listenDiscoveryUDP(std::uint16_t port)
{
    const std::string addr = concat("0.0.0.0:", port);
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(Error::fromErrno("zelvipipe: listen udp4 " + addr, errno));
    // Done before bind, since the reuse options decide whether bind may share a port in use.
    if (auto st = udpSocketControl("udp4", addr, fd.get()); !st)
        return fail(Error::wrap(concat("zelvipipe: listen udp4 ", addr, ": ", st.error().message()), st.error()));
    sockaddr_in sa = toSockaddr(IPv4 { 0, 0, 0, 0 }, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return fail(Error::fromErrno("zelvipipe: listen udp4 " + addr, errno));
    return fd;
}

Result<UniqueFd> openBroadcastSender(const IPv4& ip)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(Error::fromErrno("socket", errno));
    if (setIntOption(fd.get(), SOL_SOCKET, SO_BROADCAST, 1) != 0)
        return fail(Error::fromErrno("setsockopt SO_BROADCAST", errno));
    // Port 0 lets the kernel pick a free port; binding to ip fixes the source address of what is
    // sent.
    sockaddr_in sa = toSockaddr(ip, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return fail(Error::fromErrno(concat("bind ", ipString(ip)), errno));
    return fd;
}

Status joinMulticastGroup(int fd, const IPv4& group, int ifIndex)
{
    ip_mreqn req {};
    std::memcpy(&req.imr_multiaddr, group.data(), 4);
    req.imr_address.s_addr = htonl(INADDR_ANY);
    req.imr_ifindex = ifIndex;
    // EADDRINUSE means the socket is already in this group on that interface, so joining again
    // counts as success.
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0 && errno != EADDRINUSE)
        return fail(Error::fromErrno(concat("join ", ipString(group), " on interface ", ifIndex), errno));
    return {};
}

void setMulticastTTLAndLoop(int fd, int ttl, bool loop)
{
    setIntOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
    setIntOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP, loop ? 1 : 0);
}

Status sendDatagram(int fd, ByteView data, const IPv4& to, std::uint16_t port, int ifIndex)
{
    sockaddr_in sa = toSockaddr(to, port);
    iovec iov { const_cast<std::uint8_t*>(data.data()), data.size() };
    msghdr msg {};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // A positive index makes the kernel send through that interface; otherwise no control data is
    // attached and the choice is left to the kernel.
    if (ifIndex > 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info {};
        info.ipi_ifindex = ifIndex;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    for (;;) {
        if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0)
            return {};
        // Only an interrupted send is repeated; a full buffer on a non-blocking socket is returned
        // as an error.
        if (errno != EINTR)
            return fail(Error::fromErrno(concat("send to ", ipString(to), ":", port), errno));
    }
}

} // namespace zelvipipe
