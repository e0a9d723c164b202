/*
 * Turns OpenSSL's queued errors, certificates and Ed25519 keys into plain C++ values.
 */
#include "openssl_util.h"

#include <openssl/err.h>

namespace zelvipipe {

std::string opensslErrorText(std::string_view what)
{
    std::string out(what);
    bool first = true;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        out += first ? ": " : "; ";
        // Null when OpenSSL has no text for the reason; the formatted code in buf stands in then.
        const char* reason = ERR_reason_error_string(code);
        out += reason ? reason : buf;
        first = false;
    }
    return out;
}

std::vector<std::uint8_t> derOf(X509* cert)
{
    // With a null target the call only measures the encoding.
    int len = i2d_X509(cert, nullptr);
    if (len <= 0)
        return {};
    std::vector<std::uint8_t> out(static_cast<size_t>(len));
    // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy.
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

std::optional<std::array<std::uint8_t, 32>> rawEd25519PublicKey(EVP_PKEY* key)
{
    std::array<std::uint8_t, 32> raw {};
    size_t len = 0;
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519 || EVP_PKEY_get_raw_public_key(key, nullptr, &len) != 1 ||
        len != raw.size() || EVP_PKEY_get_raw_public_key(key, raw.data(), &len) != 1) {
        // Otherwise errors left by the failed calls would turn up in the next opensslErrorText.
        ERR_clear_error();
        return std::nullopt;
    }
    return raw;
}

Error opensslError(std::string_view what) { return Error(opensslErrorText(what)); }

} // namespace zelvipipe
