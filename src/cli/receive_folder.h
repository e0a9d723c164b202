// The daemon's receive folder, checked before the node starts: a folder that cannot be made or
// written would otherwise turn every incoming file into a failure at its very end.
#pragma once

#include "zelvipipe/errors.h"

#include <string>

namespace zelvi::cli {

// Makes the folder (with its parents, 0755) when missing and checks that a file can be created
// in it. Fails with the system's reason ("Permission denied", "Read-only file system", "Not a
// directory").
zelvipipe::Status prepareReceiveFolder(const std::string& folder);

} // namespace zelvi::cli
