/*
 * Turns numbers, times and free text into short display strings, building each result from its
 * arguments alone, apart from local time and the system clock. Sizes and round-trip times share
 * oneDecimal for their fraction. The two-argument formatRelativeTime adds the present time and
 * hands over to the other, which falls back to localDateTime for anything a day old or more.
 */
#include "app/formatting.h"

#include "locales/messages.h"
#include "zelvipipe/text.h"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

namespace zelvi {

namespace {

// One decimal, always with a "." whatever the process's C locale says: Qt sets LC_NUMERIC from
// the environment, and printf would then write "1,5 KB" on a German desktop.
std::string oneDecimal(double v)
{
    // The largest value passed in is about 9.2e12, the milliseconds of the longest round-trip
    // time, so 64 characters leave ample room.
    std::array<char, 64> buf {};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return "0.0";
    return std::string(buf.data(), end);
}

std::string localDateTime(std::int64_t at)
{
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm {};
    if (localtime_r(&t, &tm) == nullptr)
        return {};
    std::array<char, 32> buf {};
    std::snprintf(buf.data(), buf.size(), "%02d-%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return buf.data();
}

} // namespace

std::string formatSize(std::int64_t bytes)
{
    if (bytes < 1024)
        return zelvipipe::concat(bytes, " B");
    constexpr std::array<char, 4> kUnits { 'K', 'M', 'G', 'T' };
    std::size_t unit = 0;
    std::int64_t divisor = 1024;
    std::int64_t quotient = bytes / 1024;
    // Whole quotients choose the unit, but the printed value divides the full byte count, so the
    // fraction survives: 1536 gives quotient 1 and prints "1.5 KB". The bound on unit keeps larger
    // sizes in T.
    while (quotient >= 1024 && unit + 1 < kUnits.size()) {
        quotient /= 1024;
        divisor *= 1024;
        ++unit;
    }
    return zelvipipe::concat(
        oneDecimal(static_cast<double>(bytes) / static_cast<double>(divisor)), ' ', kUnits[unit], 'B');
}

std::string formatRTT(std::chrono::nanoseconds rtt)
{
    using namespace std::chrono_literals;
    if (rtt <= 0ns)
        return {};
    if (rtt < 1ms)
        return "<1 ms";
    // Microseconds keep the fraction that whole milliseconds would lose: 12345678 ns becomes
    // 12345, then "12.3 ms".
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(rtt).count();
    return oneDecimal(static_cast<double>(micros) / 1000.0) + " ms";
}

std::string formatRelativeTime(const CatalogScope& scope, std::int64_t at, std::int64_t now)
{
    if (at <= 0)
        return {};
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, at, &elapsed))
        elapsed = std::numeric_limits<std::int64_t>::min(); // only a clock far before 1970 gets here
    // A negative difference, from a time ahead of now, ends here too. Later divisions round down,
    // so 3599 seconds is 59 minutes and 7199 is one hour.
    if (elapsed < 60)
        return TimeJustNow(scope);
    if (elapsed < 3600)
        return TimeMinutesAgo(scope, std::to_string(elapsed / 60));
    if (elapsed >= 24 * 3600)
        return localDateTime(at);
    return TimeHoursAgo(scope, std::to_string(elapsed / 3600));
}

std::string formatRelativeTime(const CatalogScope& scope, std::int64_t at)
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return formatRelativeTime(scope, at, now.count());
}

std::string singleLinePreview(std::string_view text, int n)
{
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
    // A negative n counts as 0: any visible text then becomes a lone "…", and blank text stays
    // empty.
    const std::size_t limit = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::string out;
    std::size_t count = 0; // code points in out
    std::size_t cutAt = 0; // byte length of out's first `limit` code points
    bool pendingSpace = false;
    // The cut is noted just before code point limit + 1 goes in. One round may add a space and a
    // character, but count equals limit once, so cutAt holds.
    auto appendCodePoint = [&](std::string_view bytes) {
        if (count == limit)
            cutAt = out.size();
        out += bytes;
        ++count;
    };
    std::size_t i = 0;
    // Stops once the result is known to be too long, so a huge text costs no more than `n` does.
    while (i < text.size() && count <= limit) {
        utf8proc_int32_t cp = 0;
        auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (len <= 0) {
            // A bad byte counts as visible text, so a waiting space goes out first. Moving on by
            // one byte gives each undecodable byte its own replacement.
            if (pendingSpace) {
                appendCodePoint(" ");
                pendingSpace = false;
            }
            appendCodePoint(kReplacement);
            ++i;
            continue;
        }
        const auto bytes = text.substr(i, static_cast<std::size_t>(len));
        i += static_cast<std::size_t>(len);
        if (zelvipipe::isUnicodeSpace(static_cast<char32_t>(cp))) {
            // White space is only remembered here. It is dropped at the start because out is
            // empty, and at the end because no character follows to write it.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            appendCodePoint(" ");
            pendingSpace = false;
        }
        appendCodePoint(bytes);
    }
    if (count <= limit)
        return out;
    out.resize(cutAt);
    out += "\xE2\x80\xA6"; // U+2026
    return out;
}

} // namespace zelvi
