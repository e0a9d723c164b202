// The session's outgoing queues as the writer drains them without waiting: control first, room
// given back by each take, nothing once closed.
#include "zelvipipe/frame_queues.h"

#include <gtest/gtest.h>

using namespace zelvipipe;

namespace {

// The payload is the low byte of the stream number, so a popped frame can be checked for carrying
// its own payload: stream 9 gives the single byte 9.
Frame frameOf(FrameType type, std::uint32_t stream)
{
    return Frame { type, 0, stream, Bytes { static_cast<std::uint8_t>(stream) } };
}

} // namespace

TEST(FrameQueues, TryPopTakesControlFirstInOrderAndFreesRoom)
{
    FrameQueues q(2, 2);
    EXPECT_FALSE(q.tryPop()) << "nothing queued";
    ASSERT_TRUE(q.tryPush(FrameQueues::Lane::Data, frameOf(FrameStreamData, 1)));
    ASSERT_TRUE(q.tryPush(FrameQueues::Lane::Data, frameOf(FrameStreamData, 2)));
    // Two frames fill the lane, and the third is refused at once instead of waiting for room.
    EXPECT_FALSE(q.tryPush(FrameQueues::Lane::Data, frameOf(FrameStreamData, 3))) << "the data lane is full";
    // Pushed last but expected first. It also shows that a full data lane does not take room from
    // control.
    ASSERT_TRUE(q.tryPush(FrameQueues::Lane::Control, frameOf(FramePing, 9)));

    struct Want {
        FrameQueues::Lane lane;
        std::uint32_t stream;
    };
    const Want order[] = {
        { FrameQueues::Lane::Control, 9 },
        { FrameQueues::Lane::Data, 1 },
        { FrameQueues::Lane::Data, 2 },
    };
    for (const Want& w : order) {
        SCOPED_TRACE(w.stream);
        auto item = q.tryPop();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->lane, w.lane);
        EXPECT_EQ(item->frame.StreamID, w.stream);
        EXPECT_EQ(item->frame.Payload, Bytes { static_cast<std::uint8_t>(w.stream) });
        // With frame 1 taken, the lane holds just frame 2, so frame 3 fits again. It queues behind
        // 2 and is what the pop after the loop finds.
        if (w.stream == 1) {
            EXPECT_TRUE(q.tryPush(FrameQueues::Lane::Data, frameOf(FrameStreamData, 3))) << "a take frees room";
        }
    }
    auto last = q.tryPop();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->frame.StreamID, 3u);
    EXPECT_FALSE(q.tryPop());
}

TEST(FrameQueues, TryPopGivesNothingOnceClosed)
{
    FrameQueues q(4, 4);
    ASSERT_TRUE(q.tryPush(FrameQueues::Lane::Control, frameOf(FramePing, 1)));
    ASSERT_TRUE(q.tryPush(FrameQueues::Lane::Data, frameOf(FrameStreamData, 2)));
    q.close();
    // Both lanes still hold a frame here, so an empty result means that closing withholds what was
    // queued. pop() must give nothing as well.
    EXPECT_FALSE(q.tryPop());
    EXPECT_FALSE(q.pop());
}
