/*
 * Splits endpoint text into host and port, joins them again, and looks up host names. Failures
 * come back as a Result whose message is ready to show. Parsing does no lookup, so a well-formed
 * but unknown host fails only in resolveHost.
 */
#include "endpoint.h"

#include "zelvipipe/tcp.h"
#include "zelvipipe/text.h"

#include <arpa/inet.h>
#include <charconv>
#include <netdb.h>
#include <sys/socket.h>

namespace zelvi::cli {

using zelvipipe::concat;
using zelvipipe::fail;
using zelvipipe::Result;

Result<Endpoint> parseEndpoint(std::string_view text, EndpointRules rules)
{
    // The last colon separates the port: "[::1]:53319" gives "[::1]" and "53319". A bare "::1"
    // leaves ":" as host, which the check for colons below rejects.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return fail(concat("'", text, "' is not HOST:PORT"));
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return fail(concat("'", text, "': write an IPv6 address in brackets, as [::1]:53319"));
    if (host.empty() && !rules.allowEmptyHost)
        return fail(concat("'", text, "' has no host"));
    int port = -1;
    // Success alone is not enough: "80x" parses as 80 but stops early, so the end is compared too.
    // "-1" parses and fails the range check; a number too large for int sets ec.
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 0
        || port > 65535)
        return fail(concat("'", text, "' has no valid port (0 to 65535)"));
    if (port == 0 && !rules.allowPortZero)
        return fail(concat("'", text, "': port 0 cannot be dialled"));
    return Endpoint { std::string(host), port };
}

std::string endpointText(const Endpoint& e) { return zelvipipe::joinHostPort(e.host, e.port); }

Result<std::string> resolveHost(const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type avoids getting each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
        return fail(concat("cannot resolve ", host, ": ", ::gai_strerror(rc)));
    // The first address of each family is kept and the choice made after the loop, so IPv4 wins
    // even when the resolver lists IPv6 first.
    std::string v4, v6;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        if (ai->ai_family == AF_INET && v4.empty()) {
            auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf))
                v4 = buf;
        } else if (ai->ai_family == AF_INET6 && v6.empty()) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
            if (::inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf))
                v6 = buf;
        }
    }
    ::freeaddrinfo(res);
    if (!v4.empty())
        return v4;
    if (!v6.empty())
        return v6;
    return fail(concat("cannot resolve ", host, ": no address"));
}

} // namespace zelvi::cli
