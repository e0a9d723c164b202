// Byte buffers and the big-endian and hexadecimal encodings the wire uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvipipe {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The view owns nothing: it is valid only while the characters behind s stay alive and unmoved.
inline ByteView asBytes(std::string_view s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

inline std::string_view asText(ByteView b)
{
    return { reinterpret_cast<const char*>(b.data()), b.size() };
}

inline void putU16(std::uint8_t* p, std::uint16_t v)
{
    // 0x1234 is stored as 0x12, 0x34; p needs room for both bytes.
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void putU32(std::uint8_t* p, std::uint32_t v)
{
    // The shifts run 24, 16, 8, 0, so the result does not depend on the host's byte order.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void putU64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

inline std::uint16_t getU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t getU32(const std::uint8_t* p)
{
    // The casts come before the shifts because a bare byte promotes to signed int, where 0x80 <<
    // 24 would reach the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline std::uint64_t getU64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    // Each round moves the earlier bytes up by 8 bits, so p[0] ends in the top byte.
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Lower-case hexadecimal, most significant nibble of each byte first.
std::string hexEncode(ByteView b);

} // namespace zelvipipe
