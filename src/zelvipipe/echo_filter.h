// The echo filter of clipboard sync: remembers the content keys of clipboard items that came in
// from peers, drops an item that arrives again at once (several peers relaying one copy), and
// refuses to send a received item back out automatically.
//
// Not thread-safe on its own: the session mesh keeps it beside its session table and calls it under
// the same mutex. Time is passed in so that tests can drive it with their own clock.
#pragma once

#include "errors.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace zelvipipe {

class EchoFilter {
public:
    using Clock = std::chrono::steady_clock;

    // The same key arriving again within this window is dropped.
    static constexpr Clock::duration kRepeatWindow = std::chrono::milliseconds(1800);
    // Older entries are forgotten; an automatic send of a key received more recently is refused.
    static constexpr Clock::duration kMemory = std::chrono::seconds(15);

    // True to deliver an inbound item with this key, false to drop it as a repeat. An empty key is
    // always delivered.
    bool acceptInboundClip(const std::string& key, Clock::time_point now);

    // True to let an outbound item pass. `automatic` is true when the clipboard watcher sends on its
    // own, false when the user asked; only automatic sends are ever refused. An empty key passes.
    bool checkOutboundClip(const std::string& key, bool automatic, Clock::time_point now);

    // How many inbound keys are remembered.
    std::size_t rememberedCount() const { return inboundClips_.size(); }

private:
    std::unordered_map<std::string, Clock::time_point> inboundClips_;
    std::string lastInboundKey_;
};

// Returned by the clipboard pushes when the outbound check refuses; callers recognise it with
// err.is(errEchoSuppressed()) and treat it as a silent no-op. Always the same value.
const Error& errEchoSuppressed();

} // namespace zelvipipe
