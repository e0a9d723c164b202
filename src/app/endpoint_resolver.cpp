/*
 * Runs dials from a bounded queue on threads that start on demand and end once the queue is empty.
 * The queue, the worker count and the stop flag share one mutex. It is released while a job
 * resolves and connects, so a slow lookup doesn't hold up enqueue.
 */
#include "app/endpoint_resolver.h"

#include "zelvipipe/netif.h"

#include <algorithm>

namespace zelvi {

EndpointResolver::EndpointResolver(Resolve resolve, Connect connect)
    : resolve_(std::move(resolve))
    , connect_(std::move(connect))
{
}

EndpointResolver::~EndpointResolver()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
    }
    // Joined without the lock, which workers need to finish. A dial under way still completes, so
    // both callbacks must stay usable until then.
    threads_.joinAll();
}

bool EndpointResolver::enqueue(const std::string& host, int port)
{
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= kMaxQueued)
        return false;
    // A job being dialled has left the queue, so the same host and port can be queued again
    // meanwhile.
    if (std::any_of(queue_.begin(), queue_.end(), [&](const Job& j) { return j.host == host && j.port == port; }))
        return false;
    queue_.push_back(Job { host, port });
    if (workers_ < kMaxWorkers) {
        ++workers_;
        threads_.spawn([this] { work(); });
    }
    return true;
}

void EndpointResolver::work()
{
    zelvipipe::nameThisThread("zelvi-resolve");
    std::unique_lock lock(mu_);
    while (!queue_.empty() && !stopping_) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        dial(job);
        lock.lock();
    }
    // Still under the lock that saw the queue empty: a later enqueue sees the lower count and can
    // start a thread, so no job is stranded.
    --workers_;
    idle_.notify_all();
}

void EndpointResolver::dial(const Job& job)
{
    auto addrs = resolve_(job.host);
    if (!addrs) {
        connect_(job.host, job.port);
        return;
    }
    for (const auto& a : *addrs) {
        auto ip = zelvipipe::parseIPv4(a);
        if (!ip || (*ip)[0] == 127)
            continue;
        connect_(zelvipipe::ipString(*ip), job.port);
    }
}

size_t EndpointResolver::workers() const
{
    std::lock_guard lock(mu_);
    return workers_;
}

bool EndpointResolver::waitIdle(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && workers_ == 0; });
}

} // namespace zelvi
