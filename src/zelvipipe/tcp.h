// TCP sockets of the peer link: a listener whose accept can be woken by close(), dialling with a
// time limit, a source address and a token, and the socket options the link uses. All sockets
// handed out are non-blocking; the TLS connection waits for readiness itself.
#pragma once

#include "cancel.h"
#include "errors.h"
#include "unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvipipe {

class TcpListener {
public:
    TcpListener() = default;
    TcpListener(TcpListener&&) noexcept;
    TcpListener& operator=(TcpListener&&) noexcept;
    ~TcpListener();

    // Listens on host:port. An empty host means every local address (IPv6 and IPv4 where the
    // system has both); port 0 lets the system choose.
    static Result<TcpListener> listen(std::string_view host, std::uint16_t port);

    // Waits for the next connection. After close() it fails with errClosed().
    Result<UniqueFd> accept();

    // Wakes a blocked accept() and makes every later one fail. Safe from any thread, repeatable.
    void close();

    std::uint16_t port() const { return port_; }

private:
    UniqueFd fd_;
    UniqueFd wake_;
    std::uint16_t port_ { 0 };
    std::atomic<bool> closed_ { false };
};

struct DialOptions {
    std::chrono::milliseconds timeout { 2000 };
    std::optional<std::string> sourceIP; // local address to bind to, any source port
    std::chrono::seconds keepAlive { 0 }; // 0 leaves keep-alive off
    bool ipv4Only { false };
};

// Connects to host:port. The host may be an IP literal or a name (names are resolved first,
// without cancellation). Fails with the token's error, errIOTimeout() after the time limit, or
// the system's error ("dial tcp 10.0.0.5:53319: Connection refused").
Result<UniqueFd> dialTCP(std::string_view host, std::uint16_t port, const DialOptions& opts,
                         const CancelToken& token);

void setNoDelay(int fd);
// Turns keep-alive probes on with `period` as both the idle time and the probe interval.
void setKeepAlive(int fd, std::chrono::seconds period);

// The remote address of a connected socket as host text: an IPv4 address in dotted form (also
// for IPv4-mapped IPv6 addresses), an IPv6 address without brackets. Empty when unknown.
std::string remoteHost(int fd);

// "host:port", with an IPv6 host in square brackets.
std::string joinHostPort(std::string_view host, long long port);

} // namespace zelvipipe
