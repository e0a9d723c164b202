// Browsed hosts become dials: IPv4 only, no loopback, the name itself when it does not resolve,
// and a bounded number of threads whatever the flood.
#include "app/endpoint_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace zelvi;
using namespace std::chrono_literals;

namespace {

// The resolver's workers call add() from their own threads, hence the lock. The tests read the
// list without it, but only after waitIdle() has seen the work end.
struct Dials {
    std::mutex mu;
    std::vector<std::string> list;
    void add(const std::string& host, int port)
    {
        std::lock_guard lock(mu);
        list.push_back(host + ":" + std::to_string(port));
    }
};

TEST(EndpointResolver, DialsUsableIPv4AddressesInOrderOrTheNameItself)
{
    Dials dials;
    {
        EndpointResolver r(
            [](const std::string& host) -> zelvipipe::Result<std::vector<std::string>> {
                if (host == "pi.local")
                    return std::vector<std::string> { "fe80::1", "127.0.0.1", "::ffff:10.0.0.7", "10.0.0.8", "::1" };
                return zelvipipe::fail("unknown host");
            },
            [&](const std::string& host, int port) { dials.add(host, port); });
        EXPECT_TRUE(r.enqueue("pi.local", 53319));
        // Waiting between the two hosts fixes the order of the dials, which two workers could
        // otherwise finish either way round.
        ASSERT_TRUE(r.waitIdle(5s));
        EXPECT_TRUE(r.enqueue("nowhere.local", 4000));
        ASSERT_TRUE(r.waitIdle(5s));
    }
    EXPECT_EQ(dials.list, (std::vector<std::string> { "10.0.0.7:53319", "10.0.0.8:53319", "nowhere.local:4000" }));
}

TEST(EndpointResolver, AFloodCostsBoundedThreadsAndQueue)
{
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> inside { 0 };
    std::atomic<int> most { 0 };
    Dials dials;
    // Declared after everything its callbacks capture, so it is destroyed before them.
    EndpointResolver r(
        [&](const std::string& host) -> zelvipipe::Result<std::vector<std::string>> {
            int now = ++inside;
            // Raises the highest count seen without a lock: a failed exchange reloads m, and the
            // loop ends once m is no lower than now.
            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) { }
            std::unique_lock lock(mu);
            cv.wait_for(lock, 10s, [&] { return release; });
            --inside;
            return std::vector<std::string> { host };
        },
        [&](const std::string& host, int port) { dials.add(host, port); });

    int accepted = 0;
    for (int i = 0; i < 1000; ++i)
        accepted += r.enqueue("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 53319) ? 1 : 0;
    EXPECT_LE(r.workers(), EndpointResolver::kMaxWorkers);
    EXPECT_LE(accepted, static_cast<int>(EndpointResolver::kMaxQueued + EndpointResolver::kMaxWorkers));
    // How many are accepted depends on how many hosts the workers take off the queue while the
    // loop runs, hence a range and not one number.
    EXPECT_GE(accepted, static_cast<int>(EndpointResolver::kMaxQueued));
    {
        // Set under the mutex, so a worker between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(r.waitIdle(10s));
    EXPECT_LE(most.load(), static_cast<int>(EndpointResolver::kMaxWorkers));
    EXPECT_EQ(static_cast<int>(dials.list.size()), accepted);
    // A set drops duplicates, so equal sizes mean that no endpoint was dialed twice.
    EXPECT_EQ(std::set<std::string>(dials.list.begin(), dials.list.end()).size(), dials.list.size());
}

TEST(EndpointResolver, AHostAlreadyWaitingIsNotQueuedTwice)
{
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    Dials dials;
    EndpointResolver r(
        [&](const std::string& host) -> zelvipipe::Result<std::vector<std::string>> {
            std::unique_lock lock(mu);
            cv.wait_for(lock, 10s, [&] { return release; });
            return std::vector<std::string> { host };
        },
        [&](const std::string& host, int port) { dials.add(host, port); });
    // Four workers take the first four; the fifth host waits and its repeats are dropped.
    for (int i = 1; i <= 4; ++i)
        r.enqueue("10.2.0." + std::to_string(i), 1);
    EXPECT_TRUE(r.enqueue("10.2.0.9", 1));
    EXPECT_FALSE(r.enqueue("10.2.0.9", 1));
    EXPECT_TRUE(r.enqueue("10.2.0.9", 2)); // another port is another endpoint
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(r.waitIdle(10s));
    EXPECT_EQ(dials.list.size(), 6u);
}

} // namespace
