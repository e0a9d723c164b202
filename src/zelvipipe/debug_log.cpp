/*
 * Turns diagnostics on when ZELVI_DEBUG is exactly 1, read once at the first query, and writes
 * lines to stderr one at a time under a lock.
 */
#include "debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zelvipipe {

bool debugEnabled()
{
    static const bool on = [] {
        const char* v = std::getenv("ZELVI_DEBUG");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

void debugWrite(std::string_view line)
{
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fprintf(stderr, "zelvi: %.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace zelvipipe
