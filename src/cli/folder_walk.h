// Turns the paths given to `send` into the files of one batch, the way the desktop app sends
// dropped files and folders: a folder is walked recursively with the names of each folder in
// lexical order, every file named with the folder's base name as first component; files whose
// name starts with "." and anything that is not a regular file are skipped (links inside a folder
// are not followed), and folders yield nothing themselves. What cannot be read (a missing path,
// a folder or file without permission) is skipped and named with the reason.
#pragma once

#include "zelvipipe/bus.h"

#include <string>
#include <utility>
#include <vector>

namespace zelvi::cli {

struct OutgoingBatch {
    std::vector<zelvipipe::OutgoingFile> files;
    std::vector<std::string> localPaths; // localPaths[i] is the file behind files[i]
    // What cannot be sent, with the reason: given paths, and entries inside the folders.
    std::vector<std::pair<std::string, std::string>> skipped;
    std::int64_t totalBytes { 0 };
};

OutgoingBatch collectOutgoing(const std::vector<std::string>& paths);

} // namespace zelvi::cli
