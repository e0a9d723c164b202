// Feeds arbitrary datagrams to the beacon parser, and arbitrary aliases and ports to the encoder,
// checking that what is accepted is what the format allows and that encoding round-trips.
#include "zelvipipe/beacon.h"

#include <cstdlib>
#include <cstring>

using namespace zelvipipe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    ByteView datagram(data, size);
    if (auto f = parseBeacon(datagram)) {
        if (size < kMinBeaconSize || std::memcmp(data, "ZP01", 4) != 0)
            std::abort();
        if (f->port != getU16(data + 4) || std::memcmp(f->id.bytes.data(), data + 6, 16) != 0)
            std::abort();
    } else if (size >= kMinBeaconSize && std::memcmp(data, "ZP01", 4) == 0) {
        std::abort();
    }

    // The same bytes as encoder input: 16 bytes of id, 2 of port, the rest an alias.
    if (size >= 18) {
        NodeID id;
        std::memcpy(id.bytes.data(), data, 16);
        const long long port = getU16(data + 16);
        const std::string_view alias(reinterpret_cast<const char*>(data + 18), size - 18);
        const Bytes b = encodeBeacon(id, alias, port);
        if (b.size() < kMinBeaconSize || b.size() > kMaxBeaconSize || b[22] != b.size() - kMinBeaconSize)
            std::abort();
        auto back = parseBeacon(b);
        if (!back || back->id != id || back->port != (port == 0 ? kDiscoveryPort : port))
            std::abort();
    }
    return 0;
}
