/*
 * Opens listening sockets, accepts and dials connections, and renders socket addresses as text. A
 * listener pairs its socket with an eventfd: accept() takes waiting connections and sleeps only
 * when there are none, while close() sets a flag and then signals the eventfd, so the sleeper
 * wakes and finds the flag. Dialling resolves the host, then tries the addresses one after another
 * under a single deadline. Descriptors are held in UniqueFd, so an abandoned attempt closes its
 * own socket.
 */
#include "tcp.h"

#include "io_wait.h"
#include "text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace zelvipipe {

namespace {

std::string addrHost(const sockaddr* sa)
{
    char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return buf;
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        // A dual-stack listener sees IPv4 peers as mapped IPv6 addresses. The last four of the
        // sixteen bytes are the IPv4 address, already in network order.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, buf, sizeof buf);
            return buf;
        }
        inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        std::string out = buf;
        // A scoped address, such as a link-local one, is ambiguous without its interface. The
        // number stands in when the interface no longer has a name.
        if (in6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            out += '%';
            out += if_indextoname(in6->sin6_scope_id, name) ? std::string(name)
                                                             : std::to_string(in6->sin6_scope_id);
        }
        return out;
    }
    return {};
}

// Asks the kernel for the port, because a request for port 0 is given its real number only at
// bind. Returns 0 if the query fails.
std::uint16_t boundPort(int fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

Result<UniqueFd> listenOn(const sockaddr* sa, socklen_t len, bool dualStack)
{
    UniqueFd fd(::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(Error::fromErrno("socket", errno));
    // Address reuse lets a restarted program bind while old connections linger in TIME_WAIT. Like
    // IPV6_V6ONLY below, it must be set before bind to have an effect.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sa->sa_family == AF_INET6) {
        // Set explicitly both ways, because the system-wide default can be configured. With 0, the
        // one IPv6 socket also receives IPv4 connections.
        int v6only = dualStack ? 0 : 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd.get(), sa, len) != 0)
        return fail(Error::fromErrno("bind", errno));
    if (::listen(fd.get(), 128) != 0)
        return fail(Error::fromErrno("listen", errno));
    return fd;
}

} // namespace

// An atomic cannot be moved, so the flag's value is copied. The move as a whole is not atomic: no
// other thread may be using either listener during it.
TcpListener::TcpListener(TcpListener&& o) noexcept
    : fd_(std::move(o.fd_)), wake_(std::move(o.wake_)), port_(o.port_), closed_(o.closed_.load())
{
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept
{
    fd_ = std::move(o.fd_);
    wake_ = std::move(o.wake_);
    port_ = o.port_;
    closed_ = o.closed_.load();
    return *this;
}

TcpListener::~TcpListener() = default;

Result<TcpListener> TcpListener::listen(std::string_view host, std::uint16_t port)
{
    TcpListener l;
    if (host.empty()) {
        sockaddr_in6 any6 {};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(port);
        auto fd = listenOn(reinterpret_cast<sockaddr*>(&any6), sizeof any6, true);
        // A port in use is reported instead of retried, since IPv4 alone might still bind and
        // leave a listener that misses the IPv6 side.
        if (!fd && fd.error().sysErrno() != EADDRINUSE) {
            // No IPv6 on this system: IPv4 alone.
            sockaddr_in any4 {};
            any4.sin_family = AF_INET;
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            any4.sin_port = htons(port);
            fd = listenOn(reinterpret_cast<sockaddr*>(&any4), sizeof any4, false);
        }
        if (!fd)
            return fail(fd.error());
        l.fd_ = std::move(*fd);
    } else {
        addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* res = nullptr;
        std::string h(host), p = std::to_string(port);
        if (int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &res); rc != 0)
            return fail(concat("lookup ", h, ": ", ::gai_strerror(rc)));
        // Starts as a failure so that an empty list yields an error. Each attempt overwrites it:
        // the first success ends the search, otherwise the last error is returned.
        Result<UniqueFd> fd = fail("no address");
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            fd = listenOn(ai->ai_addr, ai->ai_addrlen, false);
            if (fd)
                break;
        }
        ::freeaddrinfo(res);
        if (!fd)
            return fail(fd.error());
        l.fd_ = std::move(*fd);
    }
    l.port_ = boundPort(l.fd_.get());
    // Without this descriptor a blocked accept() could not be woken, so failing to create it fails
    // the whole call.
    l.wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!l.wake_.valid())
        return fail(Error::fromErrno("eventfd", errno));
    return l;
}

Result<UniqueFd> TcpListener::accept()
{
    for (;;) {
        // Checked again on every pass, so a close() during a pause or a retry is noticed before
        // another connection is taken.
        if (closed_.load())
            return fail(errClosed());
        int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0)
            return UniqueFd(c);
        int err = errno;
        // ECONNABORTED concerns one client that left while queued; the listener itself is still
        // good.
        if (err == EINTR || err == ECONNABORTED)
            continue;
        // The pending connection keeps the listening socket readable, so waiting on that socket
        // would return at once. The pause watches only the eventfd, for at most 50 ms.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            // Out of descriptors or memory: pause instead of spinning; close() still wakes us.
            pollfd p { wake_.get(), POLLIN, 0 };
            ::poll(&p, 1, 50);
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK)
            return fail(Error::fromErrno("accept", err));
        if (auto st = waitIO(fd_.get(), POLLIN, kNoDeadline, {}, wake_.get()); !st)
            return fail(st.error());
    }
}

void TcpListener::close()
{
    // The exchange lets only the first call signal. The flag is set before the signal, so a woken
    // accept() finds it set. The listening socket stays open until the object is destroyed or
    // assigned to, so its number cannot be reused under a running accept().
    if (closed_.exchange(true))
        return;
    if (wake_.valid())
        signalEventFd(wake_.get());
}

Result<UniqueFd> dialTCP(std::string_view host, std::uint16_t port, const DialOptions& opts,
                         const CancelToken& token)
{
    const std::string addrText = joinHostPort(host, port);
    auto dialError = [&](const Error& cause) {
        return fail(Error::wrap(concat("dial tcp ", addrText, ": ", cause.message()), cause));
    };
    // Checked before the lookup, which cannot be interrupted once it has begun.
    if (auto e = token.err())
        return dialError(*e);

    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = opts.ipv4Only ? AF_INET : AF_UNSPEC;
    std::string h(host);
    // getaddrinfo takes an IPv6 literal only without brackets.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    std::string p = std::to_string(port);
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &res); rc != 0)
        return dialError(Error(concat("lookup ", h, ": ", ::gai_strerror(rc))));

    // The clock starts after the lookup, and all addresses share it: with 2000 ms, a first address
    // that fails after 1500 ms leaves 500 ms for the rest.
    const SteadyTime deadline = std::chrono::steady_clock::now() + opts.timeout;
    Error last("no address");
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            last = Error::fromErrno("socket", errno);
            continue;
        }
        if (opts.keepAlive.count() > 0)
            setKeepAlive(fd.get(), opts.keepAlive);
        // The source port stays 0, so the system picks one. This has to precede connect, which
        // would otherwise choose the local address itself.
        if (opts.sourceIP && ai->ai_family == AF_INET) {
            sockaddr_in src {};
            src.sin_family = AF_INET;
            if (inet_pton(AF_INET, opts.sourceIP->c_str(), &src.sin_addr) == 1 &&
                ::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
                last = Error::fromErrno("bind", errno);
                continue;
            }
        }
        int rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
        // EINPROGRESS is the normal answer of a non-blocking socket: the handshake goes on and is
        // awaited below. A result of 0 means it is already connected, and the wait is skipped.
        if (rc != 0 && errno != EINPROGRESS) {
            last = Error::fromErrno("connect", errno);
            continue;
        }
        if (rc != 0) {
            if (auto st = waitIO(fd.get(), POLLOUT, deadline, token); !st) {
                last = st.error();
                // Cancellation and the deadline apply to the whole dial, so no further address is
                // tried; other failures concern this address alone.
                if (st.error().is(ErrorKind::Canceled) || st.error().is(ErrorKind::DeadlineExceeded))
                    break;
                continue;
            }
            // Writability only says that the attempt has ended. SO_ERROR tells how: 0 for
            // connected, otherwise the error connect would have returned.
            int soErr = 0;
            socklen_t len = sizeof soErr;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
            if (soErr != 0) {
                last = Error::fromErrno("connect", soErr);
                continue;
            }
        }
        ::freeaddrinfo(res);
        return fd;
    }
    ::freeaddrinfo(res);
    return dialError(last);
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
// acknowledged.
void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setKeepAlive(int fd, std::chrono::seconds period)
{
    int one = 1;
    // With a period of 60, the first probe follows 60 idle seconds and unanswered ones repeat
    // every 60. The number of probes before the connection is dropped stays at the system's
    // setting.
    int secs = static_cast<int>(period.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

std::string remoteHost(int fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    return addrHost(reinterpret_cast<sockaddr*>(&ss));
}

std::string joinHostPort(std::string_view host, long long port)
{
    // A colon marks an IPv6 literal, as host names and IPv4 addresses contain none; the brackets
    // keep its colons apart from the one before the port.
    if (host.find(':') != std::string_view::npos)
        return concat("[", host, "]:", port);
    return concat(host, ":", port);
}

} // namespace zelvipipe
