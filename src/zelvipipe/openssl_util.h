// Owning handles for OpenSSL objects and the text of OpenSSL's error queue.
#pragma once

#include "errors.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <string_view>

namespace zelvipipe {

struct OpenSslFree {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslFree>;
using SslPtr = std::unique_ptr<SSL, OpenSslFree>;

// The DER encoding of a certificate; empty when it cannot be encoded.
std::vector<std::uint8_t> derOf(X509* cert);

// The 32 raw bytes of an Ed25519 public key; nothing for any other kind of key.
std::optional<std::array<std::uint8_t, 32>> rawEd25519PublicKey(EVP_PKEY* key);

// Drains OpenSSL's error queue of this thread into one text ("what: reason; reason"). When the
// queue is empty the text is just `what`.
std::string opensslErrorText(std::string_view what);
Error opensslError(std::string_view what);

} // namespace zelvipipe
