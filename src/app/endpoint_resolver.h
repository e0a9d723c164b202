// Turns browsed DNS-SD hosts into dials: each host name is resolved on a worker thread and every
// IPv4 address it gives (IPv4-mapped IPv6 written as plain IPv4), other than loopback, is dialled
// in the resolver's order; a name that does not resolve is dialled as it is. At most kMaxWorkers
// threads resolve at once and at most kMaxQueued hosts wait, so a flood of browse events costs
// bounded threads and memory; a host already waiting is not queued twice.
#pragma once

#include "zelvipipe/errors.h"
#include "zelvipipe/thread_group.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelvi {

class EndpointResolver {
public:
    static constexpr size_t kMaxWorkers = 4;
    static constexpr size_t kMaxQueued = 64;

    using Resolve = std::function<zelvipipe::Result<std::vector<std::string>>(const std::string& host)>;
    using Connect = std::function<void(const std::string& host, int port)>;

    // Both are called on worker threads.
    EndpointResolver(Resolve resolve, Connect connect);
    EndpointResolver(const EndpointResolver&) = delete;
    EndpointResolver& operator=(const EndpointResolver&) = delete;
    // Drops what waits and joins the workers.
    ~EndpointResolver();

    // False when the host was dropped: already waiting, queue full, or stopping.
    bool enqueue(const std::string& host, int port);

    size_t workers() const;
    // Waits until nothing waits and no worker runs, up to the limit; true when idle.
    bool waitIdle(std::chrono::milliseconds limit) const;

private:
    struct Job {
        std::string host;
        int port { 0 };
    };
    void work();
    void dial(const Job& job);

    Resolve resolve_;
    Connect connect_;
    mutable std::mutex mu_;
    mutable std::condition_variable idle_;
    std::deque<Job> queue_;
    size_t workers_ { 0 };
    bool stopping_ { false };
    zelvipipe::ThreadGroup threads_;
};

} // namespace zelvi
