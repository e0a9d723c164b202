// SHA-256 through OpenSSL, one-shot and incremental.
#pragma once

#include "bytes.h"

#include <array>
#include <memory>

namespace zelvipipe {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(ByteView data);

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();
    void update(ByteView data);
    // The digest of everything fed so far; the hasher can go on afterwards.
    Digest digest() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zelvipipe
