// A set of threads that its owner can wait for. Link objects start their short-lived threads here
// instead of detaching them, so that stopping an owner leaves no thread of its behind. The owner
// joins (or destroys) the group from outside it: a thread of the group cannot wait for itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvipipe {

// Names the calling thread for debuggers and profilers (at most 15 characters are kept).
void nameThisThread(const char* name);

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { joinAll(); }

    // Starts fn on a new thread of the group. Threads that have ended are joined on the way.
    void spawn(std::move_only_function<void()> fn);

    // Joins every thread of the group, including those started while it waits.
    void joinAll();

    // Number of threads that have not finished their function yet.
    size_t running() const;

    // Waits until no thread is running or the time is up; true when idle.
    bool waitIdle(std::chrono::steady_clock::duration limit) const;

private:
    struct Entry {
        std::thread thread;
        bool finished { false };
    };
    void reapLocked(std::list<Entry>& out);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::list<Entry> entries_;
    size_t running_ { 0 };
};

} // namespace zelvipipe
