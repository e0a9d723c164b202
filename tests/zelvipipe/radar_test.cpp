// The radar's memory of endpoints, which beacons (that anyone can forge) feed.
#include "zelvipipe/radar.h"

#include <gtest/gtest.h>

using namespace zelvipipe;

TEST(Radar, RemembersABoundedNumberOfEndpoints)
{
    NodeID self;
    self.bytes[0] = 1;
    auto r = newRadar(self, nullptr, nullptr, nullptr, nullptr);
    r->rememberEndpoint("", 1);
    r->rememberEndpoint("10.0.0.9", 0);
    EXPECT_EQ(r->knownEndpoints(), 0u) << "invalid endpoints are ignored";
    r->rememberEndpoint("10.0.0.1", 53319);
    EXPECT_EQ(r->knownEndpoints(), 1u);
    // Each i gives a different address: i / 250 runs from 0 to 11 and i % 250 from 0 to 249, so
    // 2999 becomes 10.1.11.249. No duplicates blur the count, which can only stop at the limit if
    // that lies below the 3001 endpoints offered.
    for (int i = 0; i < 3000; ++i)
        r->rememberEndpoint("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 53319);
    EXPECT_EQ(r->knownEndpoints(), kMaxKnownEndpoints);
    r->rememberEndpoint("", 1);
    r->rememberEndpoint("10.0.0.9", 0);
    EXPECT_EQ(r->knownEndpoints(), kMaxKnownEndpoints) << "invalid endpoints take no room either";
}
