// Ctrl-C and SIGTERM as events for the main loop, and a wake-up that link threads and workers
// use to tell the main loop that something changed. The main thread waits on both in one poll;
// no signal handler runs, so nothing async-signal-unsafe can happen in one.
#pragma once

#include "zelvipipe/errors.h"
#include "zelvipipe/unique_fd.h"

#include <chrono>

namespace zelvi::cli {

class SignalWatch {
public:
    // Blocks SIGINT and SIGTERM in the calling thread, so in every thread started after it, reads
    // them from a signalfd instead, and ignores SIGPIPE. Call before any thread starts.
    static zelvipipe::Result<SignalWatch> install();

    int fd() const { return fd_.get(); }
    // The signal waiting on the descriptor, or 0.
    int take();
    // From now on the next SIGINT or SIGTERM ends the process at once: a second Ctrl-C while
    // stopping is not ignored.
    void unblock();

private:
    explicit SignalWatch(zelvipipe::UniqueFd fd) : fd_(std::move(fd)) {}
    zelvipipe::UniqueFd fd_;
};

class Wakeup {
public:
    static zelvipipe::Result<Wakeup> create();
    // Safe from any thread.
    void notify() const;
    void drain() const;
    int fd() const { return fd_.get(); }

private:
    explicit Wakeup(zelvipipe::UniqueFd fd) : fd_(std::move(fd)) {}
    zelvipipe::UniqueFd fd_;
};

enum class Woken { Signal, Wakeup, Timeout };

// Waits for a signal, a wake-up or the time limit (a negative limit waits without one). A
// pending wake-up is drained.
Woken waitForEvent(const SignalWatch& signals, const Wakeup& wakeup, std::chrono::milliseconds limit);

} // namespace zelvi::cli
