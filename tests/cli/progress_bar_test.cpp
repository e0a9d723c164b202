// The progress line: percentage, rate, time left, fitting the terminal; and the rate over time.
#include "progress_bar.h"
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace zelvi::cli;
using namespace std::chrono_literals;

TEST(ProgressLine, ShowsPercentageRateAndTimeLeft)
{
    struct Case {
        std::int64_t bytes, total;
        std::optional<double> rate;
        std::string want;
    };
    // The percentage rounds down and the time left rounds up: 451 of 1000 is 45 %, and the
    // remaining 549 bytes at 10 B/s take 54.9 s, shown as 0:55. Without a rate, or with a rate of
    // 0, there is no time to work out and dashes stand in its place. 3600 MiB at 1 MiB/s is 3600
    // s, which brings in the hours.
    const Case cases[] = {
        { 0, 1000, std::nullopt, "  0%  --/s  --:-- left" },
        { 450, 1000, 10.0, " 45%  10 B/s  0:55 left" },
        { 451, 1000, 10.0, " 45%  10 B/s  0:55 left" }, // 54.9 s left: rounded up
        { 1, 3, 1.0, " 33%  1 B/s  0:02 left" },
        { 5 << 20, 10 << 20, 1048576.0, " 50%  1.0 MiB/s  0:05 left" },
        { 0, 3600LL << 20, 1048576.0, "  0%  1.0 MiB/s  1:00:00 left" },
        { 1000, 1000, 10.0, "100%  10 B/s  0:00 left" },
        { 1200, 1000, 10.0, "100%  10 B/s  0:00 left" }, // more than declared never shows above 100 %
        { 300, 1000, 0.0, " 30%  0 B/s  --:-- left" },   // stalled
    };
    for (const auto& c : cases) {
        const std::string line = formatProgressLine("file.bin", c.bytes, c.total, c.rate, 100);
        EXPECT_TRUE(line.starts_with("file.bin [")) << line;
        EXPECT_TRUE(line.ends_with(c.want)) << line << "\nwant the end: " << c.want;
        // One column less than the 100 given, since a line that fills the last column can make a
        // terminal wrap.
        EXPECT_LE(displayWidth(line), 99u) << line;
    }
}

TEST(ProgressLine, BarFillsWithTheBytes)
{
    // Cuts out what is between the brackets. The name "x" contains none, so the first pair belongs
    // to the bar.
    auto bar = [](std::int64_t bytes) {
        std::string l = formatProgressLine("x", bytes, 100, 1.0, 120);
        auto open = l.find('['), close = l.find(']');
        return l.substr(open + 1, close - open - 1);
    };
    const std::string empty = bar(0), half = bar(50), full = bar(100);
    ASSERT_EQ(empty.size(), full.size());
    // At 0 % the bar has just its head; at 100 % the head is gone and "=" fills the width.
    EXPECT_EQ(empty.front(), '>');
    EXPECT_EQ(full.find_first_not_of('='), std::string::npos);
    EXPECT_EQ(std::count(half.begin(), half.end(), '='), static_cast<long>(half.size() / 2));
}

TEST(ProgressLine, FitsNarrowTerminalsAndLongNames)
{
    // 8 + 200 + 4 = 212 columns, wider than the widest terminal tried, so the name has to be cut
    // each time.
    const std::string longName = "holiday-" + std::string(200, 'x') + ".mov";
    for (size_t cols : { 20u, 40u, 80u, 200u }) {
        const std::string l = formatProgressLine(longName, 10, 100, 5.0, cols);
        EXPECT_LE(displayWidth(l), cols - 1) << cols << ": " << l;
        EXPECT_NE(l.find("\u2026"), std::string::npos) << "the name is cut visibly: " << l;
    }
    // Wide characters count two columns each.
    const std::string cjk = "\u7167\u7247\u7167\u7247\u7167\u7247\u7167\u7247\u7167\u7247\u7167\u7247\u7167\u7247.jpg";
    // 14 wide characters and ".jpg" take 32 columns but 46 bytes. Together with the figures that
    // is too wide for 40 columns, so the name must be cut by columns, not by bytes.
    const std::string l = formatProgressLine(cjk, 10, 100, 5.0, 40);
    EXPECT_LE(displayWidth(l), 39u) << l;
    // On a wide terminal there is a bar; on a narrow one the figures are kept instead.
    EXPECT_NE(formatProgressLine("a", 1, 2, 1.0, 80).find('['), std::string::npos);
    EXPECT_EQ(formatProgressLine("a", 1, 2, 1.0, 30).find('['), std::string::npos);
}

TEST(ProgressLine, UnknownSizeShowsBytesMoved)
{
    // A total of -1 stands for an unknown size: percentage, bar and time left all need a total and
    // are left out. 1536 / 1024 gives 1.5 KiB.
    EXPECT_EQ(formatProgressLine("stream", 1536, -1, 512.0, 80), "stream  1.5 KiB  512 B/s");
}

TEST(ProgressLine, Durations)
{
    EXPECT_EQ(formatDuration(0s), "0:00");
    EXPECT_EQ(formatDuration(7s), "0:07");
    // 754 = 12 * 60 + 34, and below 3723 = 3600 + 2 * 60 + 3. Minutes get a leading zero once
    // there are hours before them.
    EXPECT_EQ(formatDuration(754s), "12:34");
    EXPECT_EQ(formatDuration(3723s), "1:02:03");
}

TEST(RateMeter, RateOverTheRecentWindow)
{
    RateMeter m;
    const auto t0 = ProgressClock::time_point {} + 100s;
    // add() takes the running total, not the bytes since the last call. A single sample spans no
    // time and gives no rate.
    m.add(0, t0);
    EXPECT_FALSE(m.bytesPerSecond());
    m.add(100, t0 + 100ms);
    EXPECT_FALSE(m.bytesPerSecond()) << "too short a span for a rate";
    m.add(1000, t0 + 1s);
    ASSERT_TRUE(m.bytesPerSecond());
    // 1000 bytes in the one second since t0.
    EXPECT_DOUBLE_EQ(*m.bytesPerSecond(), 1000.0);
    // A stall: no bytes for a long time makes the rate fall to nothing, not stay at the old value.
    m.add(1000, t0 + 10s);
    // The samples at 10 s and 14 s hold the same total, so the recent rate is 0. Averaged since
    // the start it would still be about 71 B/s. A stall gives 0, not nullopt, which is left for
    // "not known yet".
    m.add(1000, t0 + 14s);
    ASSERT_TRUE(m.bytesPerSecond());
    EXPECT_DOUBLE_EQ(*m.bytesPerSecond(), 0.0);
    m.reset();
    EXPECT_FALSE(m.bytesPerSecond());
}

TEST(ProgressBarDrawing, RedrawsAtMostTenTimesASecondAndErasesAtTheEnd)
{
    // A pipe stands in for the terminal so that the output can be read back. Nothing reads it
    // until the bar is done, so what is drawn has to fit the pipe's buffer; a dozen short lines
    // do.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        ProgressBar bar(fds[1]);
        const auto t0 = ProgressClock::time_point {} + 100s;
        for (int i = 0; i <= 100; ++i) // 100 updates over one second
            bar.update("k", "f.bin", i * 10, 2000, t0 + i * 10ms);
        // Comes 5 ms after the last update, well inside the 100 ms limit, so it appears just
        // because it completes the transfer.
        bar.update("k", "f.bin", 2000, 2000, t0 + 1005ms); // completion is always drawn
        EXPECT_TRUE(bar.visible());
        bar.finish("other");
        EXPECT_TRUE(bar.visible()) << "another transfer's end leaves this bar";
        bar.finish("k");
        EXPECT_FALSE(bar.visible());
    }
    ::close(fds[1]);
    std::string out;
    char buf[65536];
    // The write end is closed by now, so read() returns 0 after the last byte instead of blocking.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    const long draws = std::count(out.begin(), out.end(), '%'); // one per drawn line
    // One line per 100 ms from 0 to 1000 ms makes 11, and the completion makes 12. The lower bound
    // leaves some room for where the limit falls.
    EXPECT_GE(draws, 10);
    EXPECT_LE(draws, 12);
    EXPECT_NE(out.find("100%"), std::string::npos);
    // The carriage return goes back to the first column and ESC [ K clears from there to the end
    // of the line.
    EXPECT_TRUE(out.ends_with("\r\x1b[K")) << "the line is erased at the end";
}
