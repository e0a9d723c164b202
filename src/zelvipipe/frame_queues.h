// The two bounded outgoing queues of a session: control frames (pings, pongs, acknowledgements,
// clipboard text) and stream frames. The single writer always takes control frames first, so a
// large transfer cannot hold back liveness or acknowledgements.
#pragma once

#include "cancel.h"
#include "errors.h"
#include "wire.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvipipe {

// Raised by the writer once the frame it came with has been handed to the connection.
struct WriteNotice {
    std::mutex mu;
    std::condition_variable_any cv;
    bool written { false };

    void raise()
    {
        std::lock_guard lock(mu);
        written = true;
        cv.notify_all();
    }
};

class FrameQueues {
public:
    enum class Lane { Control, Data };

    FrameQueues(size_t controlCapacity, size_t dataCapacity)
        : capacity_ { controlCapacity, dataCapacity }
    {
    }

    // Waits for room. Fails with the token's error, or errClosed() once the queues are closed.
    // `notice`, when given, is raised after the frame has been written.
    Status push(Lane lane, Frame frame, const CancelToken& token, std::shared_ptr<WriteNotice> notice = nullptr);
    // Queues without waiting; false when the lane is full or the queues are closed.
    bool tryPush(Lane lane, Frame frame);

    struct Item {
        Lane lane;
        Frame frame;
        std::shared_ptr<WriteNotice> notice;
    };
    // Waits for a frame, control first; nothing once the queues are closed.
    std::optional<Item> pop();
    // The next frame if one is queued, control first; nothing when none is or once closed.
    std::optional<Item> tryPop();

    // Wakes every waiter; queued frames are dropped.
    void close();

private:
    struct Queued {
        Frame frame;
        std::shared_ptr<WriteNotice> notice;
    };
    Item takeLocked();
    std::deque<Queued>& lane(Lane l) { return l == Lane::Control ? control_ : data_; }
    size_t cap(Lane l) const { return l == Lane::Control ? capacity_[0] : capacity_[1]; }

    std::mutex mu_;
    std::condition_variable_any roomCv_;
    std::condition_variable_any itemCv_;
    std::deque<Queued> control_;
    std::deque<Queued> data_;
    size_t capacity_[2];
    bool closed_ { false };
};

} // namespace zelvipipe
