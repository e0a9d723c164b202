#include "zelvipipe/open_file_limit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs in a child process, which may change its limits freely; prints what differs and exits 1.
void raiseFromALowSoftLimit()
{
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < 512)
        std::exit(0); // nothing to raise to here
    lim.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
        std::exit(2);
    const rlim_t hard = lim.rlim_max;
    const std::uint64_t expected = hard == RLIM_INFINITY ? 4096 : std::min<std::uint64_t>(hard, 4096);
    struct Case {
        std::uint64_t cap;
        std::uint64_t soft; // afterwards
    } cases[] = {
        { 4096, expected }, // raised to the cap or the hard limit
        { 300, expected }, // a smaller cap never lowers it
    };
    for (const auto& c : cases) {
        const auto got = zelvipipe::RaiseOpenFileLimit(c.cap);
        rlimit now {};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (got != c.soft || now.rlim_cur != c.soft) {
            std::fprintf(stderr, "cap %llu: returned %llu, soft %llu, expected %llu\n",
                static_cast<unsigned long long>(c.cap), static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(now.rlim_cur), static_cast<unsigned long long>(c.soft));
            std::exit(1);
        }
    }
    std::exit(0);
}

} // namespace

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOneUpToTheCapAndNeverLowersIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(raiseFromALowSoftLimit(), testing::ExitedWithCode(0), "^$");
}
