/*
 * Builds the OpenSSL contexts of the link and decides which peer certificates are accepted. During
 * a handshake OpenSSL calls certVerifyCallback, which hands the certificates to verifyEd25519Cert
 * and, on refusal, leaves the reason in a string attached to the SSL object, where verifyFailure
 * finds it. On a server, clientHelloCheck and alpnSelect also enforce the protocol name.
 * PeerNodeIDFromTLS derives the peer's id again from the certificates recorded after the
 * handshake.
 */
#include "tls_config.h"

#include "text.h"

#include <cstring>
#include <ctime>
#include <openssl/err.h>
#include <openssl/tls1.h>

namespace zelvipipe {

namespace {

int verifySlotIndex()
{
    // One index serves the whole process; the function-local static makes its allocation happen
    // once even when threads race here.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Replaces OpenSSL's chain verification: the peer's certificates go to verifyEd25519Cert alone.
int certVerifyCallback(X509_STORE_CTX* store, void*)
{
    std::vector<Bytes> raw;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    auto add = [&](X509* c) {
        if (Bytes der = derOf(c); !der.empty())
            raw.push_back(std::move(der));
    };
    // The leaf goes in first because verifyEd25519Cert examines only the front element; the loop
    // below skips it by pointer, as the untrusted chain may contain it too.
    if (leaf)
        add(leaf);
    if (chain) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* c = sk_X509_value(chain, i);
            if (c != leaf)
                add(c);
        }
    }
    auto id = verifyEd25519Cert(raw);
    if (id)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
        // The slot is optional: without one the handshake still fails, only with OpenSSL's general
        // text.
        if (auto* slot = static_cast<std::string*>(SSL_get_ex_data(ssl, verifySlotIndex())))
            *slot = id.error().message();
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

bool offersALPN(const unsigned char* in, unsigned int inlen)
{
    // The list is a run of entries, each a length byte followed by that many bytes. An entry for
    // kALPN is 11 and then 11 characters, so i advances by 12.
    for (unsigned int i = 0; i < inlen;) {
        unsigned int len = in[i];
        // Checked before the comparison so that memcmp stays inside the list: a length of 5 in a
        // 3-byte list gives 0 + 1 + 5 > 3 and ends the search.
        if (i + 1 + len > inlen)
            return false;
        if (len == kALPN.size() && std::memcmp(in + i + 1, kALPN.data(), len) == 0)
            return true;
        i += 1 + len;
    }
    return false;
}

// OpenSSL keeps the pointer put in *out without copying at once, so it refers to kALPN's static
// storage and not to a local buffer.
int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*)
{
    if (!offersALPN(in, inlen))
        return SSL_TLSEXT_ERR_ALERT_FATAL; // no_application_protocol
    *out = reinterpret_cast<const unsigned char*>(kALPN.data());
    *outlen = static_cast<unsigned char>(kALPN.size());
    return SSL_TLSEXT_ERR_OK;
}

// A client that offers no ALPN at all never reaches alpnSelect; it is refused here instead.
int clientHelloCheck(SSL* ssl, int* alert, void*)
{
    const unsigned char* ext = nullptr;
    size_t len = 0;
    // Only the presence of the extension matters here; its content is left to alpnSelect.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &ext, &len) == 1)
        return SSL_CLIENT_HELLO_SUCCESS;
    *alert = TLS1_AD_NO_APPLICATION_PROTOCOL;
    return SSL_CLIENT_HELLO_ERROR;
}

} // namespace

Result<std::shared_ptr<const TlsContext>> TlsContext::create(bool server, X509* cert, EVP_PKEY* key)
{
    SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if (!ctx)
        return fail(opensslError("zelvipipe: tls context"));
    SSL_CTX* c = ctx.get();
    if (SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1)
        return fail(opensslError("zelvipipe: tls versions"));
    // The context takes its own references to cert and key, so the caller keeps its own. The last
    // call makes sure that the two belong together.
    if (SSL_CTX_use_certificate(c, cert) != 1 || SSL_CTX_use_PrivateKey(c, key) != 1 || SSL_CTX_check_private_key(c) != 1)
        return fail(opensslError("zelvipipe: tls certificate"));
    // A peer that closes TCP without a close_notify then reads as an ordinary end of stream, not
    // as a protocol error.
    SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    // A retried write may pass the same bytes from another address; OpenSSL would otherwise refuse
    // it as a bad retry.
    SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // Read ahead into a buffer of several records: a 64 KiB data frame then costs one or two
    // receive calls instead of two per 16 KiB record.
    SSL_CTX_set_read_ahead(c, 1);
    // This comes to 66560 bytes, room for four full records with their overhead.
    SSL_CTX_set_default_read_buffer_len(c, 4 * (16384 + 256));
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(c, certVerifyCallback, nullptr);
    if (server) {
        // SSL_OP_NO_TICKET alone does not stop a TLS 1.3 server from sending stateful tickets; a
        // count of zero does.
        SSL_CTX_set_num_tickets(c, 0);
        SSL_CTX_set_alpn_select_cb(c, alpnSelect, nullptr);
        SSL_CTX_set_client_hello_cb(c, clientHelloCheck, nullptr);
    } else {
        unsigned char protos[1 + kALPN.size()];
        protos[0] = static_cast<unsigned char>(kALPN.size());
        std::memcpy(protos + 1, kALPN.data(), kALPN.size());
        if (SSL_CTX_set_alpn_protos(c, protos, sizeof protos) != 0) // 0 means success here
            return fail(opensslError("zelvipipe: tls alpn"));
    }
    return std::shared_ptr<const TlsContext>(new TlsContext(std::move(ctx), server));
}

std::string TlsContext::verifyFailure(SSL* ssl)
{
    auto* slot = static_cast<std::string*>(SSL_get_ex_data(ssl, verifySlotIndex()));
    return slot ? *slot : std::string();
}

// Only the pointer is stored, so the string must outlive every use of ssl that may run the peer
// check.
void TlsContext::attachVerifySlot(SSL* ssl, std::string* slot) { SSL_set_ex_data(ssl, verifySlotIndex(), slot); }

Result<NodeID> verifyEd25519Cert(std::span<const Bytes> rawCerts)
{
    if (rawCerts.empty())
        return fail("zelvipipe: peer presented no certificate");
    const Bytes& der = rawCerts.front();
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves p past what it parsed, so a p short of the end means extra bytes after the
    // certificate, which are refused too.
    if (!cert || p != der.data() + der.size()) {
        // The error queue belongs to the thread; entries left in it could distort a later
        // SSL_get_error.
        ERR_clear_error();
        return fail("x509: malformed certificate");
    }
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    const auto raw = rawEd25519PublicKey(pub);
    if (!raw)
        return fail("zelvipipe: invalid Ed25519 public key");
    const time_t now = std::time(nullptr);
    const int before = ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), now);
    const int after = ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), now);
    // The comparison yields -1, 0 or 1, and -2 for an unreadable time. A notBefore equal to now
    // gives 0 and passes; a notAfter one second ago gives -1 and fails.
    if (before == -2 || after == -2 || before > 0 || after < 0) {
        ERR_clear_error();
        return fail("zelvipipe: peer certificate out of validity window");
    }
    if (X509_verify(cert.get(), pub) != 1) {
        Error cause = opensslError("x509: signature verification failed");
        return fail(Error::wrap(concat("zelvipipe: invalid self-signature: ", cause.message()), cause));
    }
    return NodeID::fromPublicKey(*raw);
}

// Validity and signature are not checked again here, so the state must come from a handshake that
// ran the peer check.
Result<NodeID> PeerNodeIDFromTLS(const TlsState& state)
{
    if (state.PeerCertificates.empty())
        return fail("zelvipipe: missing peer certificate");
    const Bytes& der = state.PeerCertificates.front();
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    const auto raw = rawEd25519PublicKey(cert ? X509_get0_pubkey(cert.get()) : nullptr);
    if (!raw) {
        ERR_clear_error();
        return fail("zelvipipe: peer certificate is not Ed25519");
    }
    return NodeID::fromPublicKey(*raw);
}

} // namespace zelvipipe
