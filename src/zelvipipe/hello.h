// The hello record each side announces during link set-up, and the peer snapshot handed to the
// application.
#pragma once

#include "bytes.h"
#include "errors.h"
#include "node_id.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zelvipipe {

struct HelloPayload {
    std::string Alias;
    std::string Model;
    std::string Platform;
    std::int64_t ListenPort { 0 };
};

// {"alias":...,"model":...,"platform":...,"port":...} in that order.
Bytes encodeHello(const HelloPayload& h);
Result<HelloPayload> parseHello(ByteView payload);

struct PeerInfo {
    NodeID ID;
    std::string Alias;
    std::string Model;
    std::string Platform;
    std::string IP;
    std::int64_t ListenPort { 0 };
    std::chrono::nanoseconds RTT { 0 }; // microsecond resolution; 0 until measured
    std::chrono::system_clock::time_point Connected;
};

} // namespace zelvipipe
