/*
 * Feeds callers from a descriptor or a shared buffer under one contract: with a non-empty buffer,
 * a read may return fewer bytes than asked but at least one, and the end comes as an error, not as
 * a zero count.
 */
#include "byte_source.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return fail(Error::fromErrno(concat("open ", path), errno));
    struct stat st {};
    // Opening a directory read-only succeeds, so it is turned away here instead of at the first
    // read.
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(Error::fromErrno(concat("read ", path), EISDIR));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<FileSource>(new FileSource(std::move(fd), path));
}

Result<size_t> FileSource::read(std::span<std::uint8_t> buf)
{
    if (!fd_.valid())
        return fail(errClosed());
    for (;;) {
        ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n > 0)
            return static_cast<size_t>(n);
        if (n == 0)
            return fail(errEndOfStream());
        if (errno != EINTR)
            return fail(Error::fromErrno(concat("read ", path_), errno));
    }
}

Result<size_t> BytesSource::read(std::span<std::uint8_t> buf)
{
    if (pos_ >= data_->size())
        return fail(errEndOfStream());
    // With 10 bytes of data and a 4-byte buffer, the reads give 4, 4 and 2, then the end.
    const size_t n = std::min(buf.size(), data_->size() - pos_);
    std::copy_n(data_->begin() + static_cast<long>(pos_), n, buf.begin());
    pos_ += n;
    return n;
}

} // namespace zelvipipe
