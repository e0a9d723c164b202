#include "hash_stage.h"

#include "thread_group.h"

namespace zelvipipe {

HashStage::HashStage(std::function<Status(Bytes)> queue)
    : queue_(std::move(queue))
{
    thread_ = std::thread([this] { run(); });
}

HashStage::~HashStage()
{
    if (thread_.joinable())
        (void)finish();
}

bool HashStage::push(Bytes chunk)
{
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_.size() < kWaiting || error_; });
    if (error_)
        return false;
    waiting_.push_back(std::move(chunk));
    // The stage is woken for a few chunks at a time, not for each: when the first comes (it then
    // gives the next ones a moment) and when a batch is there.
    if (waiting_.size() == 1 || waiting_.size() == kBatch)
        cv_.notify_all();
    return true;
}

Result<Digest> HashStage::finish()
{
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }
    thread_.join();
    if (error_)
        return fail(*error_);
    return hasher_.digest();
}

void HashStage::run()
{
    nameThisThread("zp-hasher");
    std::unique_lock lock(mu_);
    std::deque<Bytes> batch;
    for (;;) {
        cv_.wait(lock, [&] { return ended_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // ended, and everything queued
        // A source that gives chunks slowly is not held up for long.
        cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return ended_ || waiting_.size() >= kBatch; });
        batch.swap(waiting_);
        cv_.notify_all(); // room for the reader
        lock.unlock();
        std::optional<Error> failure;
        for (auto& chunk : batch) {
            hasher_.update(chunk);
            const auto size = static_cast<std::int64_t>(chunk.size());
            if (Status st = queue_(std::move(chunk)); !st) {
                failure = st.error();
                break;
            }
            queued_.fetch_add(size);
        }
        batch.clear();
        lock.lock();
        if (failure) {
            error_ = std::move(failure);
            waiting_.clear();
            cv_.notify_all();
            return;
        }
    }
}

} // namespace zelvipipe
