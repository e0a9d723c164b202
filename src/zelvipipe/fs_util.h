// File-system helpers shared by the identity and the receive store.
#pragma once

#include "errors.h"

#include <string>
#include <sys/types.h>

namespace zelvipipe {

// Creates `dir` and its missing parents, each with `mode` (before the umask). An existing
// folder, or a link to one, is fine.
Status makeDirectories(const std::string& dir, mode_t mode);

// The folder part of a path: "." without a slash, "/" for a file at the root.
std::string parentFolder(const std::string& path);

// Flushes a folder (its entries: renames and new names in it) to stable storage. Fails when the
// flush fails, or the folder cannot be opened for it (other than for want of permission to list
// it): a name placed in it may then be lost in a crash. A file system without folder flushes
// (EINVAL, ENOTSUP) is no failure.
Status syncFolder(const std::string& dir);

} // namespace zelvipipe
