/*
 * Collects discovery beacons from a UDP socket into a log with one entry per sender address and
 * NodeID. open() prepares the socket, run() takes the source, destination and arrival interface of
 * each datagram, and record() filters and merges it. A mutex guards the entries, so heard() can
 * copy them from another thread while run() is receiving.
 */
#include "beacon_listener.h"

#include "beacon.h"
#include "io_wait.h"
#include "radar.h"
#include "sockopt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace zelvipipe {

std::string_view beaconPathName(BeaconPath p)
{
    switch (p) {
    case BeaconPath::Broadcast:
        return "broadcast";
    case BeaconPath::LimitedBroadcast:
        return "limited-broadcast";
    case BeaconPath::Multicast:
        return "multicast";
    case BeaconPath::Unicast:
        return "unicast";
    }
    return "unknown";
}

Result<std::unique_ptr<BeaconListener>> BeaconListener::open(
    const std::vector<InterfaceNetwork>& nets, std::vector<IPv4> ownAddresses)
{
    auto fd = listenDiscoveryUDP(kDiscoveryPort);
    if (!fd)
        return fail(fd.error());
    int one = 1;
    if (::setsockopt(fd->get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
        return fail(Error::fromErrno("zelvipipe: beacon listener: IP_PKTINFO", errno));
    bool joined = false;
    // The join stands left of `|| joined` so that it runs for each suitable interface; the other
    // way round, the first success would skip the rest.
    for (const auto& n : nets)
        if (n.Interface.has(FlagMulticast) && n.Interface.index > 0)
            joined = joinMulticastGroup(fd->get(), kMulticastGroup, n.Interface.index).has_value() || joined;
    // Index 0 leaves the choice of interface to the system. A failure is ignored, as broadcast and
    // unicast beacons arrive without the group.
    if (!joined)
        (void)joinMulticastGroup(fd->get(), kMulticastGroup, 0);
    return std::unique_ptr<BeaconListener>(new BeaconListener(std::move(*fd), std::move(ownAddresses)));
}

BeaconPath BeaconLog::pathOf(const IPv4& to) const
{
    if (to == IPv4 { 255, 255, 255, 255 })
        return BeaconPath::LimitedBroadcast;
    if (to[0] >= 224 && to[0] <= 239)
        return BeaconPath::Multicast;
    if (std::find(own_.begin(), own_.end(), to) != own_.end())
        return BeaconPath::Unicast;
    return BeaconPath::Broadcast; // a subnet's broadcast address, also of a subnet not in use
}

void BeaconLog::record(
    const NodeID& self, ByteView datagram, const IPv4& from, const IPv4& to, const std::string& iface)
{
    auto b = parseBeacon(datagram);
    if (!b || b->id == self || b->id.IsZero())
        return;
    std::lock_guard lock(mu_);
    // Address and NodeID must both match, so a node heard from two addresses gets two entries.
    auto it = std::find_if(
        heard_.begin(), heard_.end(), [&](const HeardBeacon& h) { return h.From == from && h.ID == b->id; });
    if (it == heard_.end()) {
        // A full log refuses new senders but goes on updating those it has.
        if (heard_.size() >= kMaxHeardSenders)
            return;
        heard_.push_back(HeardBeacon { from, b->id, 0, {}, {}, {}, 0 });
        // push_back may move the storage, which leaves the old iterator invalid.
        it = heard_.end() - 1;
    }
    // Port and alias are overwritten by the latest beacon, while interfaces, paths and the count
    // accumulate.
    it->Port = b->port == 0 ? kDiscoveryPort : b->port;
    it->Alias = beaconAlias(datagram);
    it->Interfaces.insert(iface);
    it->Paths.insert(pathOf(to));
    ++it->Count;
}

void BeaconListener::run(const NodeID& self, const CancelToken& token)
{
    // Holds the largest beacon, 23 + 64 = 87 bytes; a longer datagram is cut to 512.
    std::vector<std::uint8_t> buf(512);
    while (waitIO(fd_.get(), POLLIN, kNoDeadline, token)) {
        // One wake-up serves a whole burst of datagrams, and MSG_DONTWAIT makes the read fail once
        // the queue is empty instead of blocking.
        for (;;) {
            // recvmsg overwrites the lengths in the header, so it is built anew for each datagram.
            sockaddr_in from {};
            iovec iov { buf.data(), buf.size() };
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            msghdr msg {};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
            if (n < 0)
                break; // drained (or a passing error): back to waiting
            if (msg.msg_namelen < sizeof from || from.sin_family != AF_INET)
                continue;
            IPv4 src {}, dst {};
            int ifIndex = 0;
            std::memcpy(src.data(), &from.sin_addr, 4);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info {};
                    // Copied because CMSG_DATA need not be aligned for an in_pktinfo.
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    // ipi_addr is the destination from the packet's header, so a broadcast or
                    // group address is kept for pathOf().
                    std::memcpy(dst.data(), &info.ipi_addr, 4);
                    ifIndex = info.ipi_ifindex;
                }
            }
            char name[IF_NAMESIZE] = {};
            // An interface whose name cannot be found is logged by its number, such as "7".
            const std::string iface = ifIndex > 0 && ::if_indextoname(static_cast<unsigned>(ifIndex), name)
                ? std::string(name)
                : std::to_string(ifIndex);
            log_.record(self, ByteView(buf.data(), static_cast<size_t>(n)), src, dst, iface);
        }
    }
}

std::vector<HeardBeacon> BeaconLog::heard() const
{
    std::lock_guard lock(mu_);
    return heard_;
}

} // namespace zelvipipe
