// Diagnostics for developers: silent unless ZELVI_DEBUG=1 is set, then one line per call on
// stderr. Background failures of the link are otherwise never printed.
#pragma once

#include "text.h"

#include <string_view>

namespace zelvipipe {

bool debugEnabled();
void debugWrite(std::string_view line);

template <typename... Parts>
void debugLog(const Parts&... parts)
{
    if (debugEnabled())
        debugWrite(concat(parts...));
}

} // namespace zelvipipe
