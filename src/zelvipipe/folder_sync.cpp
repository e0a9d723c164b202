#include "folder_sync.h"

#include "fs_util.h"
#include "thread_group.h"

#include <chrono>
#include <set>

namespace zelvipipe {

FolderSync::FolderSync(std::function<void(const std::string&)> flush)
    : flush_(flush ? std::move(flush) : std::function<void(const std::string&)>(syncFolder))
{
}

FolderSync::~FolderSync()
{
    shutdown();
}

void FolderSync::expect()
{
    std::lock_guard lock(mu_);
    ++coming_;
}

void FolderSync::forget()
{
    std::lock_guard lock(mu_);
    if (coming_ > 0)
        --coming_;
    cv_.notify_all();
}

void FolderSync::after(std::string folder, std::move_only_function<void()> then)
{
    std::unique_lock lock(mu_);
    if (coming_ > 0)
        --coming_;
    if (stopping_) {
        lock.unlock();
        std::vector<Waiting> one;
        one.push_back(Waiting { std::move(folder), std::move(then) });
        flushAll(one);
        return;
    }
    waiting_.push_back(Waiting { std::move(folder), std::move(then) });
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    cv_.notify_all();
}

void FolderSync::flushAll(std::vector<Waiting>& group)
{
    std::set<std::string> folders;
    for (const auto& w : group)
        if (folders.insert(w.folder).second)
            flush_(w.folder);
    for (auto& w : group)
        w.then();
    group.clear();
}

void FolderSync::run()
{
    nameThisThread("zp-folder-sync");
    std::vector<Waiting> group;
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // stopping, and nothing left
        // The files being flushed right now join this group, unless one of them is slow.
        constexpr auto kGatherLimit = std::chrono::milliseconds(2);
        cv_.wait_for(lock, kGatherLimit, [&] { return stopping_ || coming_ == 0; });
        group.swap(waiting_);
        lock.unlock();
        flushAll(group);
        lock.lock();
    }
}

void FolderSync::shutdown()
{
    std::thread t;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        t.swap(thread_);
        cv_.notify_all();
    }
    if (t.joinable())
        t.join();
}

} // namespace zelvipipe
