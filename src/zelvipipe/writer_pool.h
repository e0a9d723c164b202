// A small pool of threads that write received part files to disk, shared by the sessions of one
// Bus, so that the number of files being received never sets the number of threads. Each part
// writer keeps its own chunks in order and hands the pool one turn at a time; files take turns.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zelvipipe {

class WriterPool {
public:
    // Threads are started as work arrives, up to `maxThreads` (at least one), named `name`.
    explicit WriterPool(size_t maxThreads, const char* name = "zp-part-writer");
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;
    ~WriterPool(); // shutdown()

    // Runs fn on a pool thread; false (fn dropped) once the pool is shut down.
    bool post(std::move_only_function<void()> fn);

    // Stops taking work, runs what was posted and joins every thread. Repeatable; never from a
    // pool thread.
    void shutdown();

    // Threads started so far.
    size_t threads() const;

private:
    void run();

    const size_t maxThreads_;
    const char* const name_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::move_only_function<void()>> work_;
    std::list<std::thread> threads_;
    size_t idle_ { 0 };
    bool stopping_ { false };
};

} // namespace zelvipipe
