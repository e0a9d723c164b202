// File-system steps of the receive store that planning and committing share: collision names,
// folder creation, the existence test and the move into place without replacing. Apart from the
// public interface so that tests can drive both ways of moving into place.
#pragma once

#include "errors.h"
#include "fs_util.h"

#include <string>
#include <string_view>

namespace zelvipipe {

// Collision names run from counter 1 to this; counter 0 is the name itself.
inline constexpr int kMaxCollisionCounter = 9999;

struct NameParts {
    std::string base; // everything before the extension
    std::string ext;  // the last path element from its last "." on; empty without a "."
};

NameParts splitExtension(std::string_view path);

// Counter 0 gives base + ext; counter k gives "base (k)ext".
std::string collisionName(const NameParts& parts, int counter);

// True only when lstat reports that nothing exists at `path`; a symbolic link, dangling or
// not, and any error count as something there.
bool nothingAt(const std::string& path);

// `relative` ("/"-separated, below `prefix`, which ends in "/") with each folder element that
// exists as something other than a folder (a file, a dangling link) replaced by the first of
// "name (1)", "name (2)", ... that is free or a folder; the last element is left as it is. Fails
// with "zelvipipe: too many duplicate file names" when every name is taken.
Result<std::string> usableFolders(const std::string& prefix, const std::string& relative);

enum class PlaceMethod {
    RenameNoReplace, // renameat2(RENAME_NOREPLACE); falls back to LinkThenUnlink where unsupported
    LinkThenUnlink,  // link(2), which never replaces either, then unlink of the source
};

// Moves the file `from` to `planned` or, when that name is taken, to the first free collision
// name derived from `planned`, never replacing anything. Returns the path used. On failure
// `from` is left where it was and nothing at the destination has changed.
Result<std::string> moveIntoPlace(const std::string& from, const std::string& planned, PlaceMethod method);

} // namespace zelvipipe
