// HOST:PORT endpoints of the command line: parsing, and turning a host name into the address the
// Bus dials, so that the Bus can tell that an endpoint is already linked.
#pragma once

#include "zelvipipe/errors.h"

#include <string>
#include <string_view>

namespace zelvi::cli {

struct Endpoint {
    std::string host; // without brackets; empty means every local address (listening only)
    int port { 0 };

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct EndpointRules {
    bool allowEmptyHost { false };
    bool allowPortZero { false };
};

// "host:port", "[v6]:port", ":port". Fails with a sentence for a usage message.
zelvipipe::Result<Endpoint> parseEndpoint(std::string_view text, EndpointRules rules);

// "host:port" again, with an IPv6 host in brackets.
std::string endpointText(const Endpoint& e);

// The numeric address of a host name or literal, IPv4 preferred; fails with the resolver's
// message.
zelvipipe::Result<std::string> resolveHost(const std::string& host);

} // namespace zelvi::cli
