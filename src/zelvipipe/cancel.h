// Cancellation tokens: every blocking call of the peer link takes one. A token is done when it is
// cancelled, when its deadline passes, or when a token it was derived from is done. Tokens are
// cheap shared handles; copies refer to the same state.
#pragma once

#include "errors.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zelvipipe {

class CancelToken {
public:
    using Clock = std::chrono::steady_clock;

    // The background token: never cancelled, no deadline.
    CancelToken() = default;

    // A token that is done when this one is, and that can also be cancelled on its own.
    CancelToken child() const;
    CancelToken withTimeout(Clock::duration d) const { return withDeadline(Clock::now() + d); }
    CancelToken withDeadline(Clock::time_point deadline) const;
    // A child of this token that is also done when `other` is.
    CancelToken linkedWith(const CancelToken& other) const;

    // Cancels this token and everything derived from it. The background token ignores it.
    void cancel() const;

    bool done() const { return err().has_value(); }
    // Canceled, DeadlineExceeded, or nothing while the token is live. Cancellation wins over a
    // deadline that passed later.
    std::optional<Error> err() const;
    // Clock::time_point::max() when there is none.
    Clock::time_point deadline() const;

    // Requested when the token is cancelled (not when its deadline passes).
    std::stop_token stopToken() const;
    // An eventfd that becomes readable when the token is cancelled, for poll(). The deadline is
    // not signalled through it: pollers bound their wait by deadline() themselves. -1 for the
    // background token. Owned by the token.
    int wakeFd() const;

    // Sleeps for d; false when the token was or became done first.
    bool sleepFor(Clock::duration d) const;

    // Waits on cv until pred() holds or the token is done; returns pred().
    template <typename Pred>
    bool wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Pred pred) const
    {
        auto dl = deadline();
        std::stop_token st = stopToken();
        if (dl == Clock::time_point::max())
            return cv.wait(lock, st, pred);
        return cv.wait_until(lock, st, dl, pred);
    }

private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

} // namespace zelvipipe
