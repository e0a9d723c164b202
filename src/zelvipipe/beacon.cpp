/*
 * Writes and reads the announcement datagram at fixed byte offsets. Encoding adjusts unusual input
 * instead of failing, while parsing refuses a datagram by its size or magic.
 */
#include "beacon.h"

#include "text.h"

#include <algorithm>
#include <cstring>

namespace zelvipipe {

namespace {
constexpr std::uint8_t kMagic[4] = { 'Z', 'P', '0', '1' };
}

Bytes encodeBeacon(const NodeID& id, std::string_view alias, long long tcpPort)
{
    std::string_view name = trimSpace(alias);
    name = name.substr(0, std::min(name.size(), kMaxBeaconAlias));
    // The range is tested on the wide type, before the cast could turn 65536 into 0.
    const std::uint16_t port = tcpPort > 0 && tcpPort <= 65535 ? static_cast<std::uint16_t>(tcpPort) : kDiscoveryPort;

    Bytes out(kMinBeaconSize + name.size());
    std::memcpy(out.data(), kMagic, 4);
    putU16(out.data() + 4, port);
    std::copy(id.bytes.begin(), id.bytes.end(), out.begin() + 6);
    // Fits in one byte, as the name was cut to at most 64 bytes.
    out[22] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), out.begin() + kMinBeaconSize);
    return out;
}

std::optional<BeaconFields> parseBeacon(ByteView datagram)
{
    if (datagram.size() < kMinBeaconSize || std::memcmp(datagram.data(), kMagic, 4) != 0)
        return std::nullopt;
    BeaconFields f;
    f.port = getU16(datagram.data() + 4);
    std::copy_n(datagram.begin() + 6, 16, f.id.bytes.begin());
    return f;
}

std::string beaconAlias(ByteView datagram)
{
    if (!parseBeacon(datagram))
        return {};
    // The length byte is only the sender's claim: 200 in a 33-byte datagram gives min(200, 10, 64)
    // = 10. The subtraction cannot wrap, since parseBeacon has required 23 bytes.
    const size_t len = std::min({ size_t(datagram[22]), datagram.size() - kMinBeaconSize, kMaxBeaconAlias });
    return std::string(reinterpret_cast<const char*>(datagram.data()) + kMinBeaconSize, len);
}

} // namespace zelvipipe
