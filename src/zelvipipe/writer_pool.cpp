/*
 * Runs posted tasks on threads that are started on demand. post() queues a task, then starts a
 * thread or wakes one; each thread loops in run(), taking tasks from the front until the pool is
 * stopping and the queue is empty. mu_ guards the queue, the thread list and both state fields,
 * and is free while a task runs.
 */
#include "writer_pool.h"

#include "thread_group.h"

namespace zelvipipe {

WriterPool::WriterPool(size_t maxThreads, const char* name)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1)
    , name_(name)
{
}

WriterPool::~WriterPool()
{
    shutdown();
}

bool WriterPool::post(std::move_only_function<void()> fn)
{
    std::lock_guard lock(mu_);
    if (stopping_)
        return false;
    work_.push_back(std::move(fn));
    if (idle_ == 0 && threads_.size() < maxThreads_)
        threads_.emplace_back([this] { run(); });
    else
        cv_.notify_one();
    return true;
}

void WriterPool::run()
{
    nameThisThread(name_);
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
        --idle_;
        if (work_.empty())
            return; // stopping, and nothing left to run
        auto fn = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr; // what the task holds goes before the next one starts
        lock.lock();
    }
}

void WriterPool::shutdown()
{
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Swapping the list out lets the joins happen without mu_, which the threads need in order
        // to finish.
        threads.swap(threads_);
        cv_.notify_all();
    }
    for (auto& t : threads)
        t.join();
}

size_t WriterPool::threads() const
{
    std::lock_guard lock(mu_);
    return threads_.size();
}

} // namespace zelvipipe
