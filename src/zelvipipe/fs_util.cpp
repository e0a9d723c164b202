#include "fs_util.h"

#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

Status makeDirectories(const std::string& dir, mode_t mode)
{
    // Most often the folder is there already (every file of a received folder asks again): one
    // stat answers that.
    if (struct stat st {}; ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    // Walk down from the root so that each missing level gets its own mode; iterative, because a
    // peer's name may hold thousands of levels (the kernel's length limit then ends the walk).
    size_t pos = 0;
    while (pos < dir.size()) {
        size_t next = dir.find('/', pos + 1);
        if (next == std::string::npos)
            next = dir.size();
        std::string prefix = dir.substr(0, next);
        pos = next;
        if (prefix.empty() || prefix == "/")
            continue;
        if (::mkdir(prefix.c_str(), mode) == 0)
            continue;
        int err = errno;
        // An existing folder (or a link to one) is fine, also where it answers EACCES or EROFS
        // instead of EEXIST because its parent is not writable.
        struct stat st { };
        if (::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            err = ENOTDIR;
        }
        return fail(Error::fromErrno(concat("mkdir ", prefix), err));
    }
    return {};
}

std::string parentFolder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

Status syncFolder(const std::string& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder others may write into but not list cannot be opened to be flushed: nothing more
    // can be done for its names than the file system does by itself.
    if (fd < 0 && errno == EACCES)
        return {};
    if (fd < 0)
        return fail(Error::fromErrno(concat("open ", dir), errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems have no flush of a folder and say so; that is not a failure to flush.
    if (rc != 0 && err != EINVAL && err != EOPNOTSUPP) // EOPNOTSUPP is ENOTSUP here
        return fail(Error::fromErrno(concat("fsync ", dir), err));
    return {};
}

} // namespace zelvipipe
