/*
 * Loads or creates a 32-byte Ed25519 seed and builds from it what a TLS endpoint needs: an ID, a
 * self-signed certificate and a context for each role. LoadIdentity() expands the seed to 64
 * bytes, the seed followed by its public key, and passes them to identityFromKey(), which can also
 * be called with such a key directly. Only the seed is written to disk; the certificate is made
 * anew each time, with a new random serial.
 */
#include "identity.h"

#include "fs_util.h"
#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

namespace {

// The result may be longer than `limit`, so the caller has to check its size. With a limit of 32,
// a 40-byte file comes back as 40 bytes from one read, and one of 1000 bytes stops after the first
// 64.
Result<Bytes> readSmallFile(const std::string& path, size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::fromErrno(concat("open ", path), errno));
    Bytes out;
    std::uint8_t buf[64];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close() may overwrite errno.
            int e = errno;
            ::close(fd);
            return fail(Error::fromErrno(concat("read ", path), e));
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
        if (out.size() > limit)
            break; // too long to be a key; no need to read the rest
    }
    ::close(fd);
    return out;
}

Status writeKeyFile(const std::string& path, ByteView seed)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(Error::fromErrno(concat("open ", path), errno));
    size_t off = 0;
    // write() may take less than it was offered: if 20 of 32 bytes go out, the next pass starts at
    // offset 20 with the remaining 12.
    while (off < seed.size()) {
        ssize_t n = ::write(fd, seed.data() + off, seed.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail(Error::fromErrno(concat("write ", path), e));
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(Error::fromErrno(concat("write ", path), errno));
    return {};
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The certificate is passed as both issuer and subject because it signs itself.
// X509_add_ext stores a copy, so `ext` is freed here whether or not adding it worked.
Status addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return fail(opensslError("zelvipipe: certificate extension"));
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1)
        return fail(opensslError("zelvipipe: certificate extension"));
    return {};
}

// Fills in every field before signing, since the signature covers them all and a later change
// would invalidate it.
Result<X509Ptr> makeCertificate(EVP_PKEY* key, const NodeID& id)
{
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
        return fail(opensslError("zelvipipe: create certificate"));

    // Serial: uniform in [0, 2^128).
    std::uint8_t serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1)
        return fail(opensslError("zelvipipe: random serial"));
    std::unique_ptr<BIGNUM, OpenSslFree> bn(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        return fail(opensslError("zelvipipe: certificate serial"));

    // This pointer belongs to the certificate: adding the entry changes the subject in place, and
    // it must not be freed. The issuer is set from it afterwards, as X509_set_issuer_name copies
    // the name as it stands at that moment.
    X509_NAME* name = X509_get_subject_name(cert.get());
    std::string cn = id.Hex();
    if (X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.data()), static_cast<int>(cn.size()), -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        return fail(opensslError("zelvipipe: certificate name"));

    // UTCTime up to 2049 and GeneralizedTime from 2050 on, as X.509 wants.
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20240101000000Z") != 1 ||
        ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "21260101000000Z") != 1)
        return fail(opensslError("zelvipipe: certificate validity"));

    if (X509_set_pubkey(cert.get(), key) != 1)
        return fail(opensslError("zelvipipe: certificate key"));
    if (auto st = addExtension(cert.get(), NID_key_usage, "critical,digitalSignature"); !st)
        return fail(st.error());
    // The same certificate is used for the server and the client context, hence both usages.
    if (auto st = addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth"); !st)
        return fail(st.error());
    // X509_sign returns the length of the signature, not 1, so success is any positive value.
    if (X509_sign(cert.get(), key, nullptr) <= 0) // Ed25519 takes no separate digest
        return fail(opensslError("zelvipipe: sign certificate"));
    return cert;
}

} // namespace

// Uses the stored seed when the file holds exactly 32 bytes, and otherwise draws a new one and
// writes it before using it, so that an identity is not returned when its seed could not be saved.
Result<IdentityPtr> LoadIdentity(const std::string& dir)
{
    if (auto st = makeDirectories(dir, 0700); !st)
        return fail(Error::wrap(concat("zelvipipe: mkdir identity: ", st.error().message()), st.error()));
    // An empty `dir` passes makeDirectories(), which has no level to create, and puts the key file
    // in the working directory. "a" and "a/" give the same file.
    const std::string path = (dir.empty() || dir.back() == '/') ? dir + std::string(kKeyFileName)
                                                               : dir + "/" + std::string(kKeyFileName);
    std::array<std::uint8_t, 32> seed {};
    auto existing = readSmallFile(path, 32);
    if (existing && existing->size() == 32) {
        std::copy(existing->begin(), existing->end(), seed.begin());
    } else {
        if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
            return fail(opensslError("zelvipipe: random key"));
        if (auto st = writeKeyFile(path, seed); !st)
            return fail(st.error());
    }

    PKeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    std::array<std::uint8_t, 64> priv {};
    // In: the room left in the upper half of priv; out: the bytes written there.
    size_t pubLen = 32;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), priv.data() + 32, &pubLen) != 1)
        return fail(opensslError("zelvipipe: expand key"));
    std::copy(seed.begin(), seed.end(), priv.begin());
    // The order matters: the seed is wiped after its copy into priv, and priv after
    // identityFromKey() has taken what it keeps.
    OPENSSL_cleanse(seed.data(), seed.size());
    auto id = identityFromKey(priv);
    OPENSSL_cleanse(priv.data(), priv.size());
    return id;
}

// Takes the seed in bytes 0 to 31 and its public key in bytes 32 to 63. Each step feeds the next:
// the ID comes from the public key, the certificate carries the ID as its name, and the contexts
// use the parsed certificate and the key.
Result<IdentityPtr> identityFromKey(ByteView privateKey)
{
    if (privateKey.size() != 64)
        return fail("zelvipipe: Ed25519 private key must be 64 bytes");
    PKeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32));
    if (!key)
        return fail(opensslError("zelvipipe: Ed25519 key"));
    std::uint8_t derived[32];
    size_t len = sizeof derived;
    if (EVP_PKEY_get_raw_public_key(key.get(), derived, &len) != 1 || len != 32)
        return fail(opensslError("zelvipipe: Ed25519 key"));
    // The second half must be the public key of the seed, or every certificate made from it
    // would carry a key that did not sign it.
    if (!std::equal(derived, derived + 32, privateKey.begin() + 32))
        return fail("zelvipipe: Ed25519 private key does not match its public key");

    auto ident = std::make_shared<Identity>();
    std::copy(privateKey.begin() + 32, privateKey.end(), ident->PublicKey.begin());
    std::copy(privateKey.begin(), privateKey.end(), ident->PrivateKey.begin());
    ident->ID = NodeID::fromPublicKey(ident->PublicKey);

    auto cert = makeCertificate(key.get(), ident->ID);
    if (!cert)
        return fail(cert.error());
    ident->Certificate.DER = derOf(cert->get());
    if (ident->Certificate.DER.empty())
        return fail(opensslError("zelvipipe: encode certificate"));
    const long derLen = static_cast<long>(ident->Certificate.DER.size());
    // Parse the encoding back, so that the parsed form is exactly what peers receive.
    const unsigned char* q = ident->Certificate.DER.data();
    // d2i_X509 moves the pointer it is given past what it read, so it gets the copy `q`.
    X509* parsed = d2i_X509(nullptr, &q, derLen);
    if (!parsed)
        return fail(opensslError("zelvipipe: parse certificate"));
    // Owned from here on, so the failure returns below free it; the raw `parsed` stays valid as
    // long as ident holds it.
    ident->Certificate.parsed = std::shared_ptr<X509>(parsed, X509_free);
    // release() leaves the local `key` empty, so the code below has to go through Certificate.key.
    ident->Certificate.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);

    auto server = TlsContext::create(true, parsed, ident->Certificate.key.get());
    if (!server)
        return fail(server.error());
    auto client = TlsContext::create(false, parsed, ident->Certificate.key.get());
    if (!client)
        return fail(client.error());
    ident->server_ = *server;
    ident->client_ = *client;
    return IdentityPtr(std::move(ident));
}

} // namespace zelvipipe
