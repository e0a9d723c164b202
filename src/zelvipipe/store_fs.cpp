#include "store_fs.h"

#include "text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

NameParts splitExtension(std::string_view path)
{
    size_t lastSlash = path.rfind('/');
    size_t elementStart = lastSlash == std::string_view::npos ? 0 : lastSlash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < elementStart)
        return { std::string(path), {} };
    return { std::string(path.substr(0, dot)), std::string(path.substr(dot)) };
}

std::string collisionName(const NameParts& parts, int counter)
{
    if (counter == 0)
        return parts.base + parts.ext;
    return concat(parts.base, " (", counter, ")", parts.ext);
}

bool nothingAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

namespace {

enum class PlaceOutcome { Placed, Taken, Unsupported, Failed };

PlaceOutcome placeOnce(const std::string& from, const std::string& to, PlaceMethod method, int& err)
{
    int rc = method == PlaceMethod::RenameNoReplace
        ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
        : ::link(from.c_str(), to.c_str());
    if (rc == 0)
        return PlaceOutcome::Placed;
    err = errno;
    if (err == EEXIST)
        return PlaceOutcome::Taken;
    // File systems without RENAME_NOREPLACE (some network and FUSE ones) answer EINVAL; kernels
    // without renameat2 answer ENOSYS.
    if (method == PlaceMethod::RenameNoReplace && (err == EINVAL || err == ENOSYS))
        return PlaceOutcome::Unsupported;
    return PlaceOutcome::Failed;
}

} // namespace

Result<std::string> moveIntoPlace(const std::string& from, const std::string& planned, PlaceMethod method)
{
    NameParts parts = splitExtension(planned);
    for (int counter = 0; counter <= kMaxCollisionCounter;) {
        std::string candidate = collisionName(parts, counter);
        int err = 0;
        switch (placeOnce(from, candidate, method, err)) {
        case PlaceOutcome::Placed:
            if (method == PlaceMethod::LinkThenUnlink)
                ::unlink(from.c_str()); // should this fail, the part name stays a second link: nothing is lost
            return candidate;
        case PlaceOutcome::Taken:
            ++counter;
            break;
        case PlaceOutcome::Unsupported:
            method = PlaceMethod::LinkThenUnlink; // same candidate again
            break;
        case PlaceOutcome::Failed:
            return fail(Error::fromErrno(
                concat(method == PlaceMethod::RenameNoReplace ? "rename " : "link ", from, " ", candidate), err));
        }
    }
    return fail("zelvipipe: too many duplicate file names");
}

} // namespace zelvipipe
