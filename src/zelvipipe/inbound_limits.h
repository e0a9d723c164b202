// What incoming streams may hold across all sessions of one node: open streams (each a part
// file or an image buffer) per source host and in total, and clipboard-image bytes per host and
// in total. One host can present any number of identities, so bounds per session alone would
// multiply with them. When a bound on the number of streams is reached, the stream idle longest
// makes room for the newcomer: of the same host, or, at the node's bound, of the host that holds
// most. Streams a sender abandoned thus cannot lock out the ones that follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zelvipipe {

namespace inbound_limits {
inline constexpr size_t kStreamsPerHost = 32;
inline constexpr size_t kStreamsTotal = 128;
inline constexpr std::int64_t kImageBytesPerHost = std::int64_t { 64 } << 20;
inline constexpr std::int64_t kImageBytesTotal = std::int64_t { 128 } << 20;
} // namespace inbound_limits

struct InboundCaps {
    size_t streamsPerHost { inbound_limits::kStreamsPerHost };
    size_t streamsTotal { inbound_limits::kStreamsTotal };
    std::int64_t imageBytesPerHost { inbound_limits::kImageBytesPerHost };
    std::int64_t imageBytesTotal { inbound_limits::kImageBytesTotal };
};

class InboundLimits : public std::enable_shared_from_this<InboundLimits> {
public:
    using Caps = InboundCaps;

    // One admitted stream; gives its share back when destroyed (or at once when evicted).
    class Slot {
    public:
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();
        // Notes activity: of the streams in a full scope, the one idle longest goes first.
        void touch();
        // Takes `more` image bytes; false, and nothing taken, when a bound would be passed.
        bool grow(std::int64_t more);

    private:
        friend class InboundLimits;
        Slot(std::shared_ptr<InboundLimits> owner, std::uint64_t id)
            : owner_(std::move(owner))
            , id_(id)
        {
        }
        std::shared_ptr<InboundLimits> owner_;
        std::uint64_t id_;
    };

    static std::shared_ptr<InboundLimits> create(Caps caps = {});

    // Admits one stream from `host` that holds `imageBytes` (0 for a file). Streams evicted to
    // make room have their `evict` run on this thread before admit returns; it must end the
    // stream (and may take its session's lock). Nothing, with *refusal set, when the image bytes
    // would pass a bound.
    std::unique_ptr<Slot> admit(
        const std::string& host, std::int64_t imageBytes, std::function<void()> evict, std::string* refusal);

    // Streams held now, by one host or by all.
    size_t streams(const std::string& host) const;
    size_t streams() const;

private:
    explicit InboundLimits(Caps caps)
        : caps_(caps)
    {
    }

    struct Entry {
        std::string host;
        std::int64_t imageBytes { 0 };
        std::chrono::steady_clock::time_point lastActive;
        std::function<void()> evict;
    };
    struct HostLoad {
        size_t streams { 0 };
        std::int64_t imageBytes { 0 };
    };

    // Takes the idle-longest entry of `host` (any host when empty) out of the accounting.
    std::function<void()> takeVictimLocked(const std::string& host);
    void releaseLocked(std::map<std::uint64_t, Entry>::iterator it);
    void release(std::uint64_t id);

    const Caps caps_;
    mutable std::mutex mu_;
    std::map<std::uint64_t, Entry> entries_;
    std::map<std::string, HostLoad> hosts_;
    std::int64_t imageBytes_ { 0 };
    std::uint64_t nextId_ { 0 };
};

} // namespace zelvipipe
