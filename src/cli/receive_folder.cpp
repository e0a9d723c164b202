#include "receive_folder.h"

#include "zelvipipe/filestore.h"
#include "zelvipipe/fs_util.h"
#include "zelvipipe/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvi::cli {

using zelvipipe::Error;
using zelvipipe::fail;

zelvipipe::Status prepareReceiveFolder(const std::string& folder)
{
    if (auto made = zelvipipe::makeDirectories(folder, 0755); !made)
        return made;
    struct stat st { };
    if (::stat(folder.c_str(), &st) != 0)
        return fail(Error::fromErrno("", errno));
    if (!S_ISDIR(st.st_mode))
        return fail(Error::fromErrno("", ENOTDIR));
    // An unnamed file leaves nothing behind, even if the process dies here. Where the file system
    // cannot make one, a named probe is created and removed again.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const std::string probe = zelvipipe::concat(folder, "/.zelvi-cli-probe.", zelvipipe::RandomHex(4));
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlink(probe.c_str());
    }
    if (fd < 0)
        return fail(Error::fromErrno("not writable", errno));
    ::close(fd);
    return {};
}

} // namespace zelvi::cli
