/*
 * Turns bursts of kernel messages into single reports of whether the device has a LAN address. The
 * constructor subscribes a socket and gives it to a notifier; each wake-up runs drain(), which
 * empties the socket and restarts the settle timer, and the timeout emits changed().
 */
#include "shell/linux/netlink_watch.h"

#include "zelvipipe/debug_log.h"
#include "zelvipipe/netif.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zelvi::shell {

NetlinkWatch::NetlinkWatch(QObject* parent)
    : QObject(parent)
{
    settle_.setSingleShot(true);
    // Messages at 0, 100 and 300 ms give one report at about 700 ms, since each start() begins the
    // 400 ms anew.
    settle_.setInterval(kSettle);
    connect(&settle_, &QTimer::timeout, this, [this] { emit changed(!zelvipipe::LANAddresses().empty(), false); });

    // SOCK_NONBLOCK lets the loop in drain() end: on an empty queue recv() fails with EAGAIN
    // instead of waiting.
    zelvipipe::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) {
        zelvipipe::debugLog("shell: netlink socket: ", std::strerror(errno));
        return;
    }
    sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        zelvipipe::debugLog("shell: netlink bind: ", std::strerror(errno));
        return;
    }
    fd_ = std::move(fd);
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
}

void NetlinkWatch::drain()
{
    // The contents are never parsed, so a message cut off at 8192 bytes does no harm.
    std::array<char, 8192> buf {};
    for (;;) {
        ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EAGAIN: drained; ENOBUFS: lost messages, which still mean a change
    }
    // What changed is read afresh when the change has settled; the messages only say when.
    settle_.start();
}

} // namespace zelvi::shell
