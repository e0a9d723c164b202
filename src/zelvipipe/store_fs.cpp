/*
 * Chooses names for received files and moves finished files to them without replacing anything.
 * Folder elements are settled by looking at what exists, while the final name is settled by the
 * move itself: each attempt either claims the name atomically or reports it taken, and the next
 * counter is tried.
 */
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
    // A dot before the last slash belongs to a folder: "a.d/readme" has no extension. Only the
    // last dot splits, so "x.tar.gz" gives "x.tar" and ".gz", and its first collision name is
    // "x.tar (1).gz".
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

Result<std::string> usableFolders(const std::string& prefix, const std::string& relative)
{
    // Holds the elements settled so far, each with its "/", so later elements are looked up below
    // the replacements. If "a" is a file, "a/b/c.txt" becomes "a (1)/", then "a (1)/b/", and
    // finally "a (1)/b/c.txt".
    std::string out;
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string element = relative.substr(start, slash - start);
        for (int counter = 0;; ++counter) {
            if (counter > kMaxCollisionCounter)
                return fail("zelvipipe: too many duplicate file names");
            // A folder element has no extension: "photos.2024 (1)", not "photos (1).2024".
            std::string candidate = collisionName(NameParts { out + element, {} }, counter);
            const std::string path = prefix + candidate;
            struct stat st { };
            // errno is meaningful only while this is true, so it must be tested before the stat
            // below.
            bool usable = ::lstat(path.c_str(), &st) != 0;
            if (usable && errno != ENOENT)
                return fail(Error::fromErrno(concat("lstat ", path), errno)); // not a name clash
            // A link to a folder is used as a folder, as when the folders are created.
            usable = usable || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            if (usable) {
                out = std::move(candidate) + "/";
                break;
            }
        }
    }
    // By now start is just past the last slash, or 0 when there was none, in which case the input
    // comes back unchanged.
    return out + relative.substr(start);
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
    // Saved at once, since later calls such as the message building in moveIntoPlace could
    // overwrite errno.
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
    // The counter rises only when a name is taken. The change of method happens at most once,
    // because placeOnce reports Unsupported for RenameNoReplace alone, so the loop still ends.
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
