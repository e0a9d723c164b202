// The clipboard guard: the application's half of echo protection. It tells the clipboard
// watcher whether a poll may start, whether the clipboard changed since it was last looked at
// and by the user rather than by this program, and whether content may be pushed automatically
// or by hand now. It works on the platform's change count and on content keys of what was
// written, sent and seen.
//
// One per application. Every operation locks the guard's mutex for its whole body and makes no
// call out while holding it, so completions of the platform's clipboard may call it from any
// thread. Time comes from the clock handed in, so tests move it by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelvi {

class clipGuard {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr auto kWriteSuppression = std::chrono::milliseconds(1500);
    static constexpr auto kStalePendingWrite = std::chrono::milliseconds(2500);
    static constexpr auto kProgrammaticEcho = std::chrono::seconds(15);
    static constexpr auto kRepeatSend = std::chrono::milliseconds(1800);
    static constexpr auto kPruneAfter = std::chrono::seconds(30);

    explicit clipGuard(Now now);

    // Just before the program writes content with this key (may be empty) to the clipboard.
    void BeginProgrammaticWrite(const std::string& key);
    // With the change count read after the write completed; -1 when it cannot be read.
    void FinishProgrammaticWrite(std::int64_t changeCount);
    // From polls while automatic sync is inactive: keeps the baseline current.
    void PassiveSyncChangeCount(std::int64_t changeCount);

    struct ReadTicket {
        std::uint64_t epoch { 0 };
        bool ok { false };
    };
    // Asks to start a poll; every allowed poll ends with EndRead.
    ReadTicket TryBeginRead();
    void EndRead();
    // True when the clipboard changed and its content should be read.
    bool ShouldInspectChangeCount(std::uint64_t epoch, std::int64_t changeCount);
    // True when the content may be pushed automatically; a true answer records the push.
    bool ClaimAutoOutbound(std::uint64_t epoch, const std::string& key);
    // True when the content may be pushed by hand now; a true answer records the push.
    // setCurrent: the content came from the clipboard.
    bool AllowManualSend(const std::string& key, bool setCurrent);

    // Entries of the programmatic-write and last-sent maps together, for the tests of pruning.
    size_t rememberedKeys() const;

private:
    void pruneLocked(Clock::time_point now);
    static bool youngerThan(const std::map<std::string, Clock::time_point>& m, const std::string& key,
        Clock::time_point now, Clock::duration limit);

    Now now_;
    mutable std::mutex mu_; // every field below
    bool seeded_ { false };
    std::int64_t lastChangeCount_ { 0 };
    bool reseedPending_ { false };
    int pendingWrites_ { 0 };
    Clock::time_point pendingSince_ {};
    std::optional<Clock::time_point> suppressUntil_;
    std::uint64_t writeEpoch_ { 0 };
    bool reading_ { false };
    std::string currentSig_;
    std::map<std::string, Clock::time_point> programmatic_;
    std::map<std::string, Clock::time_point> lastSent_;
};

} // namespace zelvi
