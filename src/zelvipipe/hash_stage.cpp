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
    for (;;) {
        cv_.wait(lock, [&] { return ended_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // ended, and everything queued
        Bytes chunk = std::move(waiting_.front());
        waiting_.pop_front();
        cv_.notify_all(); // room for the reader
        lock.unlock();
        hasher_.update(chunk);
        const auto size = static_cast<std::int64_t>(chunk.size());
        Status st = queue_(std::move(chunk));
        lock.lock();
        if (!st) {
            error_ = st.error();
            waiting_.clear();
            cv_.notify_all();
            return;
        }
        queued_.fetch_add(size);
    }
}

} // namespace zelvipipe
