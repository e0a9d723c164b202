/*
 * Gives a process a node identity and holds it for the life of the lease object. A given directory
 * is claimed with an exclusive lock on a file inside it; when no directory is given, or the lock
 * is taken and the caller permits it, the key lives in a new temporary directory. The lease owns
 * the lock descriptor or the temporary directory, and its destructor gives up either one.
 */
#include "identity_lease.h"

#include "zelvipipe/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>

namespace zelvi::cli {

using zelvipipe::concat;
using zelvipipe::Error;
using zelvipipe::fail;
using zelvipipe::Result;

namespace {

constexpr const char* kLockName = "cli.lock";

Result<std::string> makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvipipe-id-XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards pattern holds the path of the new
    // directory.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(Error::fromErrno("cannot make a temporary identity directory", errno));
    return pattern;
}

} // namespace

IdentityLease::~IdentityLease()
{
    lock_.reset();
    if (temporary_ && !dir_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

Result<std::unique_ptr<IdentityLease>> IdentityLease::acquire(const std::optional<std::string>& dir,
                                                              bool allowTemporary, std::string* note)
{
    std::unique_ptr<IdentityLease> lease(new IdentityLease());
    if (dir) {
        auto id = zelvipipe::LoadIdentity(*dir);
        if (!id)
            return fail(Error::wrap(concat("cannot load the node identity in ", *dir, ": ", id.error().message()),
                                    id.error()));
        const std::string lockPath = *dir + "/" + kLockName;
        zelvipipe::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.valid())
            return fail(Error::fromErrno(concat("cannot open ", lockPath), errno));
        // The lock belongs to the open descriptor, not to the file's existence: a leftover
        // cli.lock from an ended process blocks nobody. LOCK_NB makes a held lock fail at once
        // instead of waiting.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            lease->identity_ = *id;
            lease->dir_ = *dir;
            lease->lock_ = std::move(fd);
            return lease;
        }
        if (errno != EWOULDBLOCK)
            return fail(Error::fromErrno(concat("cannot lock ", lockPath), errno));
        if (!allowTemporary)
            return fail(concat("another zelvi-cli is using the node identity in ", *dir,
                               "; give this one its own --identity-dir"));
        if (note)
            *note = concat("another zelvi-cli is using the node identity in ", *dir,
                           "; this one uses a temporary identity");
    }
    auto tmp = makeTempDir();
    if (!tmp)
        return fail(tmp.error());
    // Both fields are set before the key is loaded, so that if loading fails, destroying the lease
    // also removes the directory.
    lease->dir_ = *tmp;
    lease->temporary_ = true;
    auto id = zelvipipe::LoadIdentity(*tmp);
    if (!id)
        return fail(Error::wrap(concat("cannot make a temporary node identity: ", id.error().message()), id.error()));
    lease->identity_ = *id;
    return lease;
}

} // namespace zelvi::cli
