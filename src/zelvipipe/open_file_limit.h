// A node keeps a descriptor open for every link and for every received file that waits for its
// flush, so many peers sending at once can pass the usual soft limit of 1024 open files; the
// programs raise it to what the system allows them before they start their node.
#pragma once

#include <cstdint>

namespace zelvipipe {

// Raises the soft limit on open files to the hard limit, capped at `cap`; never lowers it.
// Returns the soft limit in force afterwards (0 where the platform has no such limit).
std::uint64_t RaiseOpenFileLimit(std::uint64_t cap = 65536);

} // namespace zelvipipe
