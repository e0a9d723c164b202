/*
 * Checks the text made for sizes, round trips, elapsed times and one-line previews, mostly by
 * tables that give the exact string wanted. Many rows sit on either side of a change of form. The
 * tests of elapsed time share a fixture that pins the time zone of the process and puts it back
 * afterwards.
 */
#include "app/formatting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace zelvi;
using namespace std::chrono_literals;

namespace {

TEST(FormatSize, UsesBinaryUnitsUpToTerabytes)
{
    // TB is the last unit, so 2^50 bytes read 1024.0 TB. The largest int64, 2^63 - 1, rounds to
    // 2^63 / 2^40 = 8388608.0 TB. A negative size stays in plain bytes.
    const std::pair<std::int64_t, const char*> cases[] = {
        { 0, "0 B" },
        { 1023, "1023 B" },
        { -5, "-5 B" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 1048575, "1024.0 KB" }, // the quotient 1023 keeps the unit K
        { 1048576, "1.0 MB" },
        { 1073741824, "1.0 GB" },
        { std::int64_t { 1 } << 40, "1.0 TB" },
        { std::int64_t { 1 } << 50, "1024.0 TB" },
        { std::numeric_limits<std::int64_t>::max(), "8388608.0 TB" },
    };
    for (auto [bytes, want] : cases)
        EXPECT_EQ(formatSize(bytes), want) << bytes;
}

TEST(FormatRTT, ShowsMillisecondsWithOneDecimal)
{
    // Zero and negative times give an empty string, so a caller can leave the round trip out. From
    // 1 ms up the unit stays fixed: 2 s reads 2000.0 ms.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        { 0ns, "" },
        { -1ms, "" },
        { 1ns, "<1 ms" },
        { 999us, "<1 ms" },
        { 999999ns, "<1 ms" },
        { 1ms, "1.0 ms" },
        { 1500us, "1.5 ms" },
        { 12345678ns, "12.3 ms" }, // whole microseconds first: 12345 us
        { 1000999ns, "1.0 ms" },
        { 2s, "2000.0 ms" },
    };
    for (auto [rtt, want] : cases)
        EXPECT_EQ(formatRTT(rtt), want) << rtt.count();
}

// Fixes the local time zone to UTC+8, so that the date form does not depend on the machine.
class FormatRelativeTime : public testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* tz = std::getenv("TZ"))
            savedTZ_ = tz;
        // POSIX counts the TZ offset westwards, so -8 means eight hours east of UTC. The name
        // before it is only a label.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void TearDown() override
    {
        // A variable that was not set must be removed again, since an empty TZ is not the same as
        // a missing one.
        if (savedTZ_)
            setenv("TZ", savedTZ_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> savedTZ_;
};

TEST_F(FormatRelativeTime, ChoosesTheFormByElapsedTime)
{
    const std::int64_t now = 1700000000; // 2023-11-15 06:13:20 at UTC+8
    struct Case {
        std::int64_t at;
        const char* en;
        const char* zh;
    };
    // Elapsed time is cut to whole units, not rounded: 3599 s is 59 minutes, and 61 minutes is 1
    // hour. Zero and negative stamps give no text. Stamp 1 is 00:00:01 UTC on 1 January 1970,
    // hence 08:00 here.
    const Case cases[] = {
        { 0, "", "" },
        { -5, "", "" },
        { now, "Just now", "刚刚" },
        { now - 59, "Just now", "刚刚" },
        { now + 30, "Just now", "刚刚" }, // a time in the future
        { now + 86400 * 365, "Just now", "刚刚" }, // far in the future
        { now - 60, "1m ago", "1 分钟前" },
        { now - 3599, "59m ago", "59 分钟前" },
        { now - 3600, "1h ago", "1 小时前" },
        { now - 61 * 60, "1h ago", "1 小时前" },
        { now - 86399, "23h ago", "23 小时前" },
        { now - 86400, "11-14 06:13", "11-14 06:13" }, // exactly 24 hours: the date form
        { 1, "01-01 08:00", "01-01 08:00" },
    };
    BasicCatalogScope en("en");
    BasicCatalogScope zh("zh-CN");
    for (const auto& c : cases) {
        EXPECT_EQ(formatRelativeTime(en, c.at, now), c.en) << c.at;
        EXPECT_EQ(formatRelativeTime(zh, c.at, now), c.zh) << c.at;
    }
}

TEST_F(FormatRelativeTime, WithoutANowUsesTheSystemClock)
{
    BasicCatalogScope en("en");
    // Stamp 1 is decades old for a clock that is roughly right, so the date form is expected
    // whatever the moment of the run.
    EXPECT_EQ(formatRelativeTime(en, 1), "01-01 08:00");
    EXPECT_EQ(formatRelativeTime(en, 0), "");
}

TEST(SingleLinePreview, CollapsesWhiteSpaceAndCutsAtCodePoints)
{
    const std::string x48(48, 'x');
    std::string turtles;
    // One character more than the limit of 48. Each takes three bytes in UTF-8, so a cut that
    // counted bytes would give a different result.
    for (int i = 0; i < 49; ++i)
        turtles += "龟";
    std::string turtles48;
    for (int i = 0; i < 48; ++i)
        turtles48 += "龟";
    struct Case {
        std::string text;
        int n;
        std::string want;
    };
    // The limit counts code points after each run of white space has become one space and the ends
    // are trimmed. That space counts too: "ab   cd" cut at 3 keeps "ab " before the ellipsis. The
    // last row is a sequence that breaks off, and each of its two bytes becomes its own U+FFFD.
    const Case cases[] = {
        { "hello\n\t\tworld", 48, "hello world" },
        { "  \r\n a  b \t", 48, "a b" },
        { "a\u3000b\u00A0c\u2028d\u0085e\u200Af", 48, "a b c d e f" }, // Unicode white space
        { "a\u200Bb", 48, "a\u200Bb" }, // zero width space is not white space
        { "", 48, "" },
        { " \n\t ", 48, "" },
        { x48, 48, x48 },
        { x48 + "y", 48, x48 + "\u2026" },
        { turtles, 48, turtles48 + "\u2026" },
        { "ab cd", 2, "ab\u2026" },
        { "ab   cd", 3, "ab \u2026" },
        { "abc", 0, "\u2026" },
        { "a\xFF"
          "b",
            48,
            "a\uFFFD"
            "b" }, // an invalid byte becomes U+FFFD
        { "\xE2\x80", 48, "\uFFFD\uFFFD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(singleLinePreview(c.text, c.n), c.want) << c.text << " / " << c.n;
}

TEST(SingleLinePreview, StopsEarlyOnHugeTexts)
{
    std::string huge(8 << 20, 'a');
    EXPECT_EQ(singleLinePreview(huge, 3), "aaa\u2026");
}

} // namespace
