/*
 * Walks a folder tree, selects regular files by their part-file name and deletes those that are
 * old enough and unlocked. The name test only finds candidates; type, age and lock are then
 * checked on one open descriptor, so they all concern the same file even if its name is reused
 * meanwhile.
 */
#include "stale_parts.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartMark = ".part.";
constexpr size_t kPartHexDigits = 8;

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool removeIfStale(const std::string& path, std::chrono::seconds minAge)
{
    // The name may have changed hands since the directory scan: O_NOFOLLOW refuses a link, and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held { };
    struct stat named { };
    // The change time is used because a program can set a modification time back, but not this
    // one. LOCK_NB makes a held lock a refusal instead of a wait.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_ctim.tv_sec <= ::time(nullptr) - minAge.count()
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The lock is ours: no writer holds the file. It is deleted only if the name still
        // stands for the file that was checked.
        if (::lstat(path.c_str(), &named) == 0 && sameFile(held, named))
            removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace

bool isPartFileName(std::string_view fileName)
{
    const size_t mark = fileName.rfind(kPartMark);
    if (mark == std::string_view::npos || mark == 0)
        return false;
    const std::string_view hex = fileName.substr(mark + kPartMark.size());
    if (hex.size() != kPartHexDigits)
        return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

int RemoveStalePartFiles(const std::string& folder, std::chrono::seconds minAge)
{
    int removed = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A failed type query has its own error code, so it skips one entry without ending the
        // walk.
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc))
            continue;
        if (isPartFileName(it->path().filename().string()) && removeIfStale(it->path().string(), minAge))
            ++removed;
    }
    return removed;
}

} // namespace zelvipipe
