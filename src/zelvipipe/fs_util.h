// File-system helpers shared by the identity and the receive store.
#pragma once

#include "errors.h"

#include <string>
#include <sys/types.h>

namespace zelvipipe {

// Creates `dir` and its missing parents, each with `mode` (before the umask). An existing
// folder, or a link to one, is fine.
Status makeDirectories(const std::string& dir, mode_t mode);

} // namespace zelvipipe
