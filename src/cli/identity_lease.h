// The node identity of this process. A NodeID must never be used by two running nodes at once
// (each would keep replacing the other's links at every peer), so the key directory is locked
// while a node uses it; a one-shot command that finds it locked by a running daemon on the same
// machine uses a fresh identity in a temporary directory instead.
#pragma once

#include "zelvipipe/errors.h"
#include "zelvipipe/identity.h"
#include "zelvipipe/unique_fd.h"

#include <memory>
#include <optional>
#include <string>

namespace zelvi::cli {

class IdentityLease {
public:
    IdentityLease(const IdentityLease&) = delete;
    IdentityLease& operator=(const IdentityLease&) = delete;
    ~IdentityLease(); // unlocks; removes a temporary directory

    // Loads (creating when needed) the key in `dir`, or in a temporary directory when `dir` is
    // empty. When another process holds `dir`: a temporary identity if `allowTemporary` (and
    // *note says so), else an error.
    static zelvipipe::Result<std::unique_ptr<IdentityLease>> acquire(const std::optional<std::string>& dir,
                                                                   bool allowTemporary, std::string* note);

    const zelvipipe::IdentityPtr& identity() const { return identity_; }
    const std::string& dir() const { return dir_; }
    bool temporary() const { return temporary_; }

private:
    IdentityLease() = default;

    zelvipipe::IdentityPtr identity_;
    std::string dir_;
    bool temporary_ { false };
    zelvipipe::UniqueFd lock_;
};

} // namespace zelvi::cli
