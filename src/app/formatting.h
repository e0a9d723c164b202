// The small formatting rules the views share: byte sizes, round-trip times, relative times and
// one-line previews. Pure functions, safe from any thread.
#pragma once

#include "locales/catalog_scope.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvi {

// "1023 B", "1.5 KB", "1024.0 TB": binary units up to T, one decimal from K on.
std::string formatSize(std::int64_t bytes);

// "" for none, "<1 ms" below a millisecond, else milliseconds with one decimal ("12.3 ms").
std::string formatRTT(std::chrono::nanoseconds rtt);

// How long ago Unix time `at` was at Unix time `now`, in the scope's language: "Just now" under a
// minute (also for a time in the future), "5m ago" under an hour, "3h ago" under a day, else the
// local date and time as "MM-dd HH:mm". A time of 0 or less gives "".
std::string formatRelativeTime(const CatalogScope& scope, std::int64_t at, std::int64_t now);
// The same against the system clock.
std::string formatRelativeTime(const CatalogScope& scope, std::int64_t at);

// The text on one line: runs of Unicode white space become single spaces, with none at the ends;
// longer than `n` code points, it is cut to `n` and ends in "…". Invalid UTF-8 bytes become U+FFFD.
std::string singleLinePreview(std::string_view text, int n);

} // namespace zelvi
