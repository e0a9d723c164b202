// Bounds on incoming streams across sessions: per host, in total, and on image bytes.
#include "zelvipipe/inbound_limits.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zelvipipe;

namespace {

// Admitted streams by name, and the names of those evicted.
struct Streams {
    std::shared_ptr<InboundLimits> limits;
    std::map<std::string, std::unique_ptr<InboundLimits::Slot>> open;
    std::vector<std::string> evicted;

    bool admit(
        const std::string& name, const std::string& host, std::int64_t imageBytes = 0, std::string* refusal = nullptr)
    {
        auto slot = limits->admit(
            host, imageBytes, [this, name] { evicted.push_back(name); }, refusal);
        if (!slot)
            return false;
        open[name] = std::move(slot);
        // Later streams are younger; activity is told apart by the clock's resolution.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }
};

} // namespace

TEST(InboundLimits, AFullHostGivesWayWithItsStreamIdleLongest)
{
    Streams s { InboundLimits::create({ .streamsPerHost = 3, .streamsTotal = 10 }) };
    ASSERT_TRUE(s.admit("a1", "A"));
    ASSERT_TRUE(s.admit("a2", "A"));
    ASSERT_TRUE(s.admit("a3", "A"));
    ASSERT_TRUE(s.admit("b1", "B"));
    s.open["a1"]->touch(); // a1 shows life: a2 is now the one idle longest
    ASSERT_TRUE(s.admit("a4", "A"));
    EXPECT_EQ(s.evicted, std::vector<std::string> { "a2" });
    EXPECT_EQ(s.limits->streams("A"), 3u);
    EXPECT_EQ(s.limits->streams("B"), 1u) << "other hosts are not touched";
    s.open.erase("a2"); // the evicted stream ends later; its share was given back already
    EXPECT_EQ(s.limits->streams("A"), 3u);
    s.open.erase("a1");
    EXPECT_EQ(s.limits->streams("A"), 2u);
}

TEST(InboundLimits, AtTheNodesBoundTheHostHoldingMostGivesWay)
{
    Streams s { InboundLimits::create({ .streamsPerHost = 10, .streamsTotal = 4 }) };
    ASSERT_TRUE(s.admit("light", "L"));
    for (const char* n : { "h1", "h2", "h3" })
        ASSERT_TRUE(s.admit(n, "H"));
    ASSERT_TRUE(s.admit("new", "N"));
    EXPECT_EQ(s.evicted, std::vector<std::string> { "h1" }) << "not the light peer's older stream";
    EXPECT_EQ(s.limits->streams(), 4u);
}

TEST(InboundLimits, ImageBytesAreBoundedPerHostAndInTotal)
{
    Streams s { InboundLimits::create({ .imageBytesPerHost = 100, .imageBytesTotal = 150 }) };
    std::string why;
    ASSERT_TRUE(s.admit("i1", "A", 60));
    EXPECT_FALSE(s.admit("i2", "A", 50, &why));
    EXPECT_EQ(why, "zelvipipe: too many clipboard images in flight");
    ASSERT_TRUE(s.admit("j1", "B", 80));
    EXPECT_FALSE(s.admit("j2", "C", 20)) << "the node's total";
    EXPECT_FALSE(s.open["i1"]->grow(20));
    EXPECT_TRUE(s.open["i1"]->grow(10));
    s.open.erase("j1");
    EXPECT_TRUE(s.open["i1"]->grow(30)) << "bytes given back are free again";
    EXPECT_TRUE(s.evicted.empty()) << "image bytes refuse a newcomer; they never evict";
}
