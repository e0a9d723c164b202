// The packet model behind reading nftables rules: a packet whose every field is the set of
// values it may have, and the match expressions of `nft -j` evaluated against it in three-valued
// logic, so that what the model cannot decide stays undecided.
#pragma once

#include "beacon.h"
#include "netif.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zelvipipe::nft {

enum class Tri { No, Maybe, Yes };

inline Tri both(Tri a, Tri b)
{
    return std::min(a, b);
}
inline Tri negate(Tri a)
{
    return a == Tri::Yes ? Tri::No : a == Tri::No ? Tri::Yes : Tri::Maybe;
}

struct Span {
    std::uint32_t lo, hi;
};
using Spans = std::vector<Span>;

inline constexpr std::uint32_t kAnyHigh = 0xffffffffu;

inline std::uint32_t toU32(const IPv4& a)
{
    return (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
}

inline Span single(std::uint32_t v)
{
    return { v, v };
}

struct Packet {
    bool inbound { true };
    std::uint32_t l4 { 17 };
    Spans saddr { { 0, kAnyHigh } };
    Spans daddr { { 0, kAnyHigh } };
    Spans sport { { 1024, 65535 } };
    Spans dport { single(kDiscoveryPort) };
    std::optional<std::string> iif; // nothing: unknown; "" on an outbound hook
    std::optional<std::string> oif;
};

// One "match" statement's body ({"op":..., "left":..., "right":...}).
Tri evalMatch(const nlohmann::json& match, const Packet& p);

// Whether the value a map key expression takes for the packet is `value` (a verdict map's entry).
Tri keyIs(const nlohmann::json& key, const nlohmann::json& value, const Packet& p);

} // namespace zelvipipe::nft
