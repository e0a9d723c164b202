#include "app/clip_guard.h"

namespace zelvi {

clipGuard::clipGuard(Now now)
    : now_(std::move(now))
{
}

bool clipGuard::youngerThan(const std::map<std::string, Clock::time_point>& m, const std::string& key,
    Clock::time_point now, Clock::duration limit)
{
    auto it = m.find(key);
    return it != m.end() && now - it->second < limit;
}

void clipGuard::pruneLocked(Clock::time_point now)
{
    for (auto* m : { &programmatic_, &lastSent_ })
        std::erase_if(*m, [&](const auto& entry) { return now - entry.second > kPruneAfter; });
}

void clipGuard::BeginProgrammaticWrite(const std::string& key)
{
    std::lock_guard lock(mu_);
    const auto now = now_();
    ++writeEpoch_;
    ++pendingWrites_;
    pendingSince_ = now;
    reseedPending_ = true;
    suppressUntil_ = now + kWriteSuppression;
    if (!key.empty()) {
        currentSig_ = key;
        programmatic_[key] = now;
    }
    pruneLocked(now);
}

void clipGuard::FinishProgrammaticWrite(std::int64_t changeCount)
{
    std::lock_guard lock(mu_);
    if (pendingWrites_ > 0)
        --pendingWrites_;
    if (changeCount < 0)
        return; // the window and the pending reseed stay
    seeded_ = true;
    lastChangeCount_ = changeCount;
    if (pendingWrites_ == 0) {
        reseedPending_ = false;
        suppressUntil_.reset();
    }
}

void clipGuard::PassiveSyncChangeCount(std::int64_t changeCount)
{
    if (changeCount < 0)
        return;
    std::lock_guard lock(mu_);
    if (pendingWrites_ > 0)
        return;
    if (!seeded_ || changeCount != lastChangeCount_) {
        seeded_ = true;
        lastChangeCount_ = changeCount;
        reseedPending_ = false;
    }
}

clipGuard::ReadTicket clipGuard::TryBeginRead()
{
    std::lock_guard lock(mu_);
    const auto now = now_();
    if (pendingWrites_ > 0 && now - pendingSince_ > kStalePendingWrite)
        pendingWrites_ = 0;
    if (reading_ || pendingWrites_ > 0 || (suppressUntil_ && now < *suppressUntil_))
        return {};
    reading_ = true;
    return ReadTicket { writeEpoch_, true };
}

void clipGuard::EndRead()
{
    std::lock_guard lock(mu_);
    reading_ = false;
}

bool clipGuard::ShouldInspectChangeCount(std::uint64_t epoch, std::int64_t changeCount)
{
    if (changeCount < 0)
        return false;
    std::lock_guard lock(mu_);
    if (epoch != writeEpoch_ || pendingWrites_ > 0)
        return false;
    if (!seeded_) {
        seeded_ = true;
        lastChangeCount_ = changeCount;
        reseedPending_ = false;
        return false;
    }
    if (suppressUntil_ && now_() < *suppressUntil_) {
        lastChangeCount_ = changeCount;
        return false;
    }
    if (reseedPending_) {
        lastChangeCount_ = changeCount;
        reseedPending_ = false;
        return false;
    }
    if (changeCount != lastChangeCount_) {
        lastChangeCount_ = changeCount;
        return true;
    }
    return false;
}

bool clipGuard::ClaimAutoOutbound(std::uint64_t epoch, const std::string& key)
{
    if (key.empty())
        return false;
    std::lock_guard lock(mu_);
    const auto now = now_();
    if (epoch != writeEpoch_ || pendingWrites_ > 0 || reseedPending_ || (suppressUntil_ && now < *suppressUntil_))
        return false;
    if (key == currentSig_)
        return false;
    if (youngerThan(programmatic_, key, now, kProgrammaticEcho) || youngerThan(lastSent_, key, now, kRepeatSend))
        return false;
    if (!currentSig_.empty())
        programmatic_.erase(currentSig_);
    currentSig_ = key;
    lastSent_[key] = now;
    pruneLocked(now);
    return true;
}

bool clipGuard::AllowManualSend(const std::string& key, bool setCurrent)
{
    if (key.empty())
        return false;
    std::lock_guard lock(mu_);
    const auto now = now_();
    if (youngerThan(lastSent_, key, now, kRepeatSend))
        return false;
    if (setCurrent)
        currentSig_ = key;
    lastSent_[key] = now;
    pruneLocked(now);
    return true;
}

size_t clipGuard::rememberedKeys() const
{
    std::lock_guard lock(mu_);
    return programmatic_.size() + lastSent_.size();
}

} // namespace zelvi
