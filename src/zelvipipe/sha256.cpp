/*
 * Hashes data in one call or piece by piece through OpenSSL digest contexts, both with one
 * algorithm object that is fetched on first use and kept for the life of the process.
 */
#include "sha256.h"

#include <openssl/evp.h>
#include <cstdlib>

namespace zelvipipe {

struct Sha256::Impl {
    EVP_MD_CTX* ctx { EVP_MD_CTX_new() };
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {
const EVP_MD* sha256Md()
{
    // Fetched once: implicit fetching by EVP_sha256() costs a lookup per hasher.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}
} // namespace

Digest sha256(ByteView data)
{
    Digest d {};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), d.data(), &len, sha256Md(), nullptr);
    return d;
}

Sha256::Sha256() : impl_(std::make_unique<Impl>())
{
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, sha256Md(), nullptr) != 1)
        std::abort(); // only when out of memory
}

// Defaulted here, where Impl is complete, because unique_ptr must be able to delete it. A
// moved-from hasher has no Impl and may only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(ByteView data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

Digest Sha256::digest() const
{
    Digest d {};
    // Finalising ends a context, so a copy is finalised and impl_ keeps its running state.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, impl_->ctx);
    unsigned int len = 0;
    EVP_DigestFinal_ex(copy, d.data(), &len);
    EVP_MD_CTX_free(copy);
    return d;
}

} // namespace zelvipipe
