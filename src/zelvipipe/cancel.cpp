/*
 * Cancellation and deadlines travel by different routes. Deriving a token registers a stop
 * callback on its parent, so cancelling the parent cancels the child on the same thread. Deadlines
 * are copied and tightened at derivation, and err() finds them passed by reading the clock.
 * Waiters wake through the stop token or the eventfd, then ask err() for the reason.
 */
#include "cancel.h"

#include <atomic>
#include <functional>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace zelvipipe {

struct CancelToken::State {
    std::stop_source source;
    Clock::time_point deadline { Clock::time_point::max() };
    std::atomic<bool> canceledAt { false };
    // Links to the tokens this one derives from; destroyed before the rest of the state.
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> links;

    std::mutex fdMu;
    int fd { -1 };
    std::unique_ptr<std::stop_callback<std::function<void()>>> fdSignal;

    void cancel()
    {
        // The flag goes first: request_stop() wakes waiters and runs callbacks, and err() must
        // already report the cancellation to them.
        canceledAt.store(true, std::memory_order_release);
        source.request_stop();
    }

    ~State()
    {
        // Destroying a stop callback waits for one running on another thread, so later none can
        // write to the closed descriptor or use its raw pointer to this state.
        fdSignal.reset();
        links.clear();
        if (fd >= 0)
            ::close(fd);
    }
};

CancelToken CancelToken::child() const
{
    auto s = std::make_shared<State>();
    if (state_) {
        // Copied because a passing deadline fires no stop callback.
        s->deadline = state_->deadline;
        State* raw = s.get();
        s->links.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
            state_->source.get_token(), std::function<void()>([raw] { raw->cancel(); })));
    }
    return CancelToken(std::move(s));
}

CancelToken CancelToken::withDeadline(Clock::time_point deadline) const
{
    CancelToken c = child();
    // A deadline can only be tightened: asking for 10 s under a parent with 3 s left keeps the 3
    // s.
    if (deadline < c.state_->deadline)
        c.state_->deadline = deadline;
    return c;
}

CancelToken CancelToken::linkedWith(const CancelToken& other) const
{
    CancelToken c = child();
    if (other.state_) {
        if (other.state_->deadline < c.state_->deadline)
            c.state_->deadline = other.state_->deadline;
        State* raw = c.state_.get();
        c.state_->links.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
            other.state_->source.get_token(), std::function<void()>([raw] { raw->cancel(); })));
    }
    return c;
}

void CancelToken::cancel() const
{
    if (state_)
        state_->cancel();
}

std::optional<Error> CancelToken::err() const
{
    if (!state_)
        return std::nullopt;
    if (state_->canceledAt.load(std::memory_order_acquire))
        return errCanceled();
    if (state_->deadline != Clock::time_point::max() && Clock::now() >= state_->deadline)
        return errDeadlineExceeded();
    return std::nullopt;
}

CancelToken::Clock::time_point CancelToken::deadline() const
{
    return state_ ? state_->deadline : Clock::time_point::max();
}

std::stop_token CancelToken::stopToken() const
{
    return state_ ? state_->source.get_token() : std::stop_token();
}

int CancelToken::wakeFd() const
{
    if (!state_)
        return -1;
    std::lock_guard lock(state_->fdMu);
    if (state_->fd < 0) {
        state_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state_->fd < 0)
            return -1;
        int fd = state_->fd;
        // On a token already cancelled, the constructor runs the callback at once, so a descriptor
        // first requested late is readable straight away.
        state_->fdSignal = std::make_unique<std::stop_callback<std::function<void()>>>(
            state_->source.get_token(), std::function<void()>([fd] {
                std::uint64_t one = 1;
                [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
            }));
    }
    return state_->fd;
}

bool CancelToken::sleepFor(Clock::duration d) const
{
    auto until = Clock::now() + d;
    if (state_ && state_->deadline < until)
        until = state_->deadline;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so a spurious wake goes back to waiting. With the
    // deadline 3 s away, a 10 s sleep ends after 3 s and returns false.
    cv.wait_until(lock, stopToken(), until, [] { return false; });
    return !done();
}

} // namespace zelvipipe
