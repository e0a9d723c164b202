/*
 * Passes frames from senders to a writer through two bounded lanes under one mutex. Senders wait
 * on roomCv_ and the writer on itemCv_; takeLocked() picks the next frame and frees its place.
 * close() is final: it empties both lanes and wakes both sides, after which pushes fail and pops
 * return nothing.
 */
#include "frame_queues.h"

namespace zelvipipe {

Status FrameQueues::push(Lane l, Frame frame, const CancelToken& token, std::shared_ptr<WriteNotice> notice)
{
    // A token that is already done stops the sender even when there is room.
    if (auto e = token.err())
        return fail(*e);
    std::unique_lock lock(mu_);
    auto& q = lane(l);
    token.wait(roomCv_, lock, [&] { return closed_ || q.size() < cap(l); });
    if (closed_)
        return fail(errClosed());
    // Still full here means that the token ended the wait. errCanceled() stands in if the token
    // gives no error.
    if (q.size() >= cap(l)) {
        auto e = token.err();
        return fail(e ? *e : errCanceled());
    }
    q.push_back(Queued { std::move(frame), std::move(notice) });
    itemCv_.notify_one();
    return {};
}

bool FrameQueues::tryPush(Lane l, Frame frame)
{
    std::lock_guard lock(mu_);
    auto& q = lane(l);
    if (closed_ || q.size() >= cap(l))
        return false;
    q.push_back(Queued { std::move(frame), nullptr });
    itemCv_.notify_one();
    return true;
}

std::optional<FrameQueues::Item> FrameQueues::pop()
{
    std::unique_lock lock(mu_);
    itemCv_.wait(lock, [&] { return closed_ || !control_.empty() || !data_.empty(); });
    if (closed_)
        return std::nullopt;
    return takeLocked();
}

std::optional<FrameQueues::Item> FrameQueues::tryPop()
{
    std::lock_guard lock(mu_);
    if (closed_ || (control_.empty() && data_.empty()))
        return std::nullopt;
    return takeLocked();
}

FrameQueues::Item FrameQueues::takeLocked()
{
    Lane l = !control_.empty() ? Lane::Control : Lane::Data;
    auto& q = lane(l);
    Item item { l, std::move(q.front().frame), std::move(q.front().notice) };
    q.pop_front();
    // Both lanes share roomCv_, so notify_one could wake a sender of the lane that is still full
    // and leave the right one asleep.
    roomCv_.notify_all();
    return item;
}

void FrameQueues::close()
{
    std::lock_guard lock(mu_);
    closed_ = true;
    control_.clear();
    data_.clear();
    roomCv_.notify_all();
    itemCv_.notify_all();
}

} // namespace zelvipipe
