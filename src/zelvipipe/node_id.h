// NodeID: who a node is on the mesh, the first 16 bytes of SHA-256 of its Ed25519 public key.
#pragma once

#include "bytes.h"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvipipe {

struct NodeID {
    std::array<std::uint8_t, 16> bytes {};

    // 32 lower-case hex digits.
    std::string Hex() const;
    // The all-zero value: no particular node, or every connected peer as a send target.
    bool IsZero() const;

    static NodeID fromPublicKey(ByteView publicKey);
    // Parses exactly 32 hex digits (either case).
    static std::optional<NodeID> fromHex(std::string_view hex);

    friend auto operator<=>(const NodeID&, const NodeID&) = default;
};

} // namespace zelvipipe
