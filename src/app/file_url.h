// Turning a file URL (from a drop, a paste or a share) into a local path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvi {

// The local path of a "file" URL (scheme in any case), percent-escapes decoded to the exact bytes
// they name. A Windows drive path "/D:/x" comes back as "D:/x". No value for a URL that does not
// parse, has another scheme, has an empty path, or whose path contains a NUL byte (no file has
// such a name, and passing it on would name a different, shorter path).
std::optional<std::string> fileURLToPath(std::string_view uri);

} // namespace zelvi
