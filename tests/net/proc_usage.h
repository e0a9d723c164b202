// What a process costs, read from /proc: threads, open descriptors and resident memory, and a
// sampler that keeps the highest figures seen while something is done to the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace zelvi::nettest {

struct Usage {
    long threads { 0 };
    long fds { 0 };
    std::int64_t rssBytes { 0 };
};

// Nothing (all zero) when the process is gone.
Usage usageOf(pid_t pid);

// Samples the process every few milliseconds from construction until stop().
class PeakUsage {
public:
    explicit PeakUsage(pid_t pid, std::chrono::milliseconds every = std::chrono::milliseconds(10));
    PeakUsage(const PeakUsage&) = delete;
    PeakUsage& operator=(const PeakUsage&) = delete;
    ~PeakUsage() { stop(); }
    // The highest figures seen so far, each on its own.
    Usage peak() const;
    void stop();

private:
    mutable std::mutex mu_;
    Usage peak_;
    std::atomic<bool> stop_ { false };
    std::thread sampler_;
};

} // namespace zelvi::nettest
