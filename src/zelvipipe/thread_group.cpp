/*
 * Runs functions on threads kept in a list, so that the owner can join them. A thread marks its
 * entry finished once its function returns; the next spawn collects such entries and joins them,
 * and joinAll takes the rest. The mutex guards list, flags and count, while joins happen outside
 * it.
 */
#include "thread_group.h"

#include <cstdio>
#include <cstdlib>

#include <pthread.h>

namespace zelvipipe {

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void ThreadGroup::reapLocked(std::list<Entry>& out)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken first, because splice moves the node into out and ++it would then walk that list.
        auto next = std::next(it);
        if (it->finished)
            out.splice(out.end(), entries_, it);
        it = next;
    }
}

void ThreadGroup::spawn(std::move_only_function<void()> fn)
{
    std::list<Entry> done;
    {
        std::lock_guard lock(mu_);
        reapLocked(done);
        entries_.emplace_back();
        ++running_;
        auto it = std::prev(entries_.end());
        // Started under the lock: the thread needs mu_ to mark its end, so it->thread is set
        // before the entry can be reaped.
        it->thread = std::thread([this, it, fn = std::move(fn)]() mutable {
            fn();
            fn = nullptr; // release what the function holds before the group hears of the end
            std::lock_guard guard(mu_);
            it->finished = true;
            --running_;
            cv_.notify_all();
        });
    }
    for (auto& e : done)
        e.thread.join();
}

void ThreadGroup::joinAll()
{
    const auto self = std::this_thread::get_id();
    // Repeats because a thread being joined may spawn others. Splicing keeps the nodes, so running
    // threads can still mark theirs.
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard lock(mu_);
            if (entries_.empty())
                return;
            all.splice(all.end(), entries_);
        }
        for (auto& e : all) {
            if (e.thread.get_id() == self) {
                // A thread cannot wait for itself; the owner must stop the group from outside.
                std::fputs("zelvipipe: thread group joined from one of its own threads\n", stderr);
                std::abort();
            }
            e.thread.join();
        }
    }
}

size_t ThreadGroup::running() const
{
    std::lock_guard lock(mu_);
    return running_;
}

bool ThreadGroup::waitIdle(std::chrono::steady_clock::duration limit) const
{
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return running_ == 0; });
}

} // namespace zelvipipe
