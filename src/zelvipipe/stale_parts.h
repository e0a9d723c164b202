// Part files that no running transfer owns any more: a receiver killed in the middle of a
// transfer cannot delete its part file, so a node removes such files from its receive folder
// when it starts. A live part writer holds an exclusive flock on its file (openPartWriter), so a
// locked part file belongs to a transfer of this or another process (the desktop app and a
// daemon may share one folder) and is left alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelvipipe {

// A part file is locked from just after its creation until just before its rename; one changed
// this recently may be in one of those two moments and is left for the next start.
inline constexpr auto kStalePartAge = std::chrono::seconds(2);

// "<name>.part.<8 lower-case hex digits>", the name openPartWriter gives a part file.
bool isPartFileName(std::string_view fileName);

// Deletes every regular file below `folder` (symbolic links are not followed) that carries a
// part-file name, is not locked and was last changed at least `minAge` ago. Returns how many
// were deleted; what cannot be read or deleted is passed over.
int RemoveStalePartFiles(const std::string& folder, std::chrono::seconds minAge = kStalePartAge);

} // namespace zelvipipe
