// Where a received clipboard image goes: a PNG file "clipboard-HHMMSS.png" (local time) in the
// receive folder, under a free collision name when that is taken; nothing is ever overwritten.
#pragma once

#include "zelvipipe/bytes.h"
#include "zelvipipe/errors.h"

#include <ctime>
#include <string>

namespace zelvi::cli {

// "clipboard-093015.png" for 09:30:15 local time.
std::string clipboardImageName(std::time_t when);

// Stores the bytes below `folder` and returns the absolute path.
zelvipipe::Result<std::string> storeClipboardImage(const std::string& folder, const zelvipipe::Bytes& png,
                                                   std::time_t when);

} // namespace zelvi::cli
