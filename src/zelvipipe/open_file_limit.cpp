/*
 * Lifts the process's soft limit on open descriptors as far as the hard limit and the cap allow,
 * and reports what is then in force.
 */
#include "open_file_limit.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif
#if defined(__APPLE__)
#include <sys/syslimits.h>
#endif

#include <algorithm>

namespace zelvipipe {

std::uint64_t RaiseOpenFileLimit(std::uint64_t cap)
{
#if defined(__unix__) || defined(__APPLE__)
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    const auto hard = static_cast<std::uint64_t>(lim.rlim_max);
    // With a soft limit of 1024, a hard one of 4096 and a cap of 65536, this gives 4096.
    std::uint64_t want = lim.rlim_max == RLIM_INFINITY ? cap : std::min(hard, cap);
#if defined(__APPLE__)
    // macOS refuses a soft limit above OPEN_MAX for descriptors, whatever the hard one says.
    want = std::min<std::uint64_t>(want, OPEN_MAX);
#endif
    if (lim.rlim_cur != RLIM_INFINITY && static_cast<std::uint64_t>(lim.rlim_cur) < want) {
        rlimit raised = lim;
        raised.rlim_cur = static_cast<rlim_t>(want);
        // The new value is taken over only on success, so a refused raise still reports the old
        // limit.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? cap : static_cast<std::uint64_t>(lim.rlim_cur);
#else
    (void)cap;
    return 0;
#endif
}

} // namespace zelvipipe
