/*
 * Turns a public key into a node identifier and converts that identifier to and from hex text.
 */
#include "node_id.h"

#include "sha256.h"

#include <algorithm>

namespace zelvipipe {

std::string NodeID::Hex() const { return hexEncode(bytes); }

bool NodeID::IsZero() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

NodeID NodeID::fromPublicKey(ByteView publicKey)
{
    Digest d = sha256(publicKey);
    NodeID id;
    // The digest has 32 bytes and the identifier 16, so the second half is dropped.
    std::copy_n(d.begin(), id.bytes.size(), id.bytes.begin());
    return id;
}

std::optional<NodeID> NodeID::fromHex(std::string_view hex)
{
    // Checked first so that the loop's highest index, 2 * 15 + 1 = 31, stays inside the text.
    if (hex.size() != 32)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    NodeID id;
    for (size_t i = 0; i < 16; ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "a3" gives 10 << 4 | 3 = 163.
        id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return id;
}

} // namespace zelvipipe
