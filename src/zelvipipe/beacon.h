// The discovery beacon: the small UDP datagram a node announces itself with.
//
//   offset 0   4 bytes  magic "ZP01" (the last two bytes are the format version)
//   offset 4   2 bytes  the sender's TCP port, big-endian
//   offset 6  16 bytes  the sender's NodeID
//   offset 22  1 byte   alias length L, 0 to 64
//   offset 23  L bytes  the alias, trimmed and cut to 64 bytes
//
// A receiver reads only the magic, the port and the NodeID; the alias is carried for tools.
#pragma once

#include "bytes.h"
#include "node_id.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvipipe {

inline constexpr std::uint16_t kDiscoveryPort = 53319; // also the default TCP port of a node
inline constexpr size_t kMaxBeaconAlias = 64;
inline constexpr size_t kMinBeaconSize = 23;
inline constexpr size_t kMaxBeaconSize = kMinBeaconSize + kMaxBeaconAlias;

// Builds a beacon. The alias is trimmed of white space at both ends and cut to its first 64
// bytes (a cut may split a UTF-8 character); a port outside 1..65535 is sent as 53319.
Bytes encodeBeacon(const NodeID& id, std::string_view alias, long long tcpPort);

struct BeaconFields {
    std::uint16_t port { 0 }; // as sent; 0 means the default port
    NodeID id;
};

// Reads a received datagram: nothing unless it is at least 23 bytes long and begins with the
// magic of this format version. The alias length byte is not checked against the real length.
std::optional<BeaconFields> parseBeacon(ByteView datagram);

// The alias a beacon carries, for tools: as many bytes as the length byte names and the
// datagram holds, at most 64. Empty for a datagram that parseBeacon refuses.
std::string beaconAlias(ByteView datagram);

} // namespace zelvipipe
