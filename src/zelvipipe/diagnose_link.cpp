/*
 * Sets up a connection to one endpoint in stages, dial, TLS, then hello or peer identity, and
 * stops at the first stage that fails. The result keeps what was reached, so a caller can tell a
 * failed dial from a failed handshake.
 */
#include "diagnose_link.h"

#include "bus.h"
#include "link_setup.h"
#include "netif.h"
#include "tcp.h"
#include "tls_conn.h"

namespace zelvipipe {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds since(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t);
}

Result<UniqueFd> dial(const std::string& host, int port, std::chrono::milliseconds limit, const CancelToken& token)
{
    DialOptions opts;
    opts.timeout = limit;
    opts.ipv4Only = true;
    // Without a known local address the source stays unset and the dial goes ahead anyway.
    if (auto local = LocalIPForPeer(host))
        opts.sourceIP = ipString(*local);
    return dialTCP(host, static_cast<std::uint16_t>(port), opts, token);
}

} // namespace

LinkAttempt tryLink(const std::string& host, int port, const IdentityPtr& identity, const HelloPayload& ownHello,
    const CancelToken& token)
{
    LinkAttempt a;
    const auto start = Clock::now();
    auto fd = dial(host, port, bus_limits::kDialTimeout, token);
    if (!fd) {
        a.Failure = fd.error();
        return a;
    }
    a.Connected = true;
    a.ConnectTime = since(start);
    setNoDelay(fd->get());
    auto conn = TlsConn::create(std::move(*fd), identity->ClientTLSConfig(), token);
    if (!conn) {
        a.Failure = conn.error();
        return a;
    }
    auto link = setUpLink(
        std::move(*conn), identity->ID, [&] { return ownHello; }, token);
    if (!link) {
        a.Failure = link.error();
        return a;
    }
    // Counted from the same start as ConnectTime, so it includes the dial: 2 ms to connect and 10
    // ms for TLS and hello give 12 ms.
    a.SetupTime = since(start);
    a.Linked = true;
    a.Peer = link->peer;
    a.Hello = link->hello;
    link->conn->close();
    return a;
}

NodeProbe nodeAt(const std::string& host, int port, const IdentityPtr& identity, std::chrono::milliseconds limit,
    const CancelToken& token)
{
    NodeProbe p;
    auto fd = dial(host, port, limit, token);
    if (!fd)
        return p;
    p.Connected = true;
    auto conn = TlsConn::create(std::move(*fd), identity->ClientTLSConfig(), token);
    if (!conn)
        return p;
    // The limit starts afresh here, after the dial had its own: with 1000 ms a probe can take
    // about 2000 ms. A failed handshake leaves ID empty while Connected stays true.
    if ((*conn)->handshake(Clock::now() + limit, token))
        if (auto id = PeerNodeIDFromTLS((*conn)->connectionState()))
            p.ID = *id;
    (*conn)->close();
    return p;
}

} // namespace zelvipipe
