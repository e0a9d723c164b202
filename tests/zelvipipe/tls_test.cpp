/*
 * Checks which certificates count as a peer's identity, first by calling the verifier on DER bytes
 * and then through whole handshakes. Keys and certificates are made on the spot, with a validity
 * window given as two offsets around the present, and each refusal case spoils one property of an
 * otherwise good peer. In the handshake tests at least one end uses the context of a fresh
 * identity, while the other may be a context built by hand to offer what an identity would not. A
 * successful handshake is judged further by the NodeID that one end derives from the other's
 * certificate.
 */
#include "test_support.h"

#include "zelvipipe/tls_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <openssl/pem.h>

using namespace zelvipipe;
using namespace zelvitest;

namespace {

// Encodes in two passes: i2d_X509 with a null target only returns the length, and the second call
// writes that many bytes. The second call also advances the pointer it is given, so it gets the
// copy p.
Bytes der(X509* c)
{
    int len = i2d_X509(c, nullptr);
    Bytes out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    i2d_X509(c, &p);
    return out;
}

// Derives the expected NodeID straight from the key, without passing through a certificate. An
// Ed25519 public key is 32 raw bytes; len goes in as the room available and comes back as the
// number of bytes written.
NodeID idOfKey(EVP_PKEY* k)
{
    std::uint8_t raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(k, raw, &len);
    return NodeID::fromPublicKey(ByteView(raw, len));
}

} // namespace

// The name is deliberately useless and a second valid certificate follows the first. The result
// must match the first key, so neither the name nor the extra certificate may influence it.
TEST(VerifyCert, AcceptsAnyWellFormedSelfSignedEd25519Certificate)
{
    PKeyPtr key = newKey(EVP_PKEY_ED25519);
    X509Ptr cert = makeCert(key.get(), key.get(), -60, 3600, "not a node id at all");
    PKeyPtr other = newKey(EVP_PKEY_ED25519);
    X509Ptr extra = makeCert(other.get(), other.get(), -60, 3600);
    auto id = verifyEd25519Cert(std::vector<Bytes> { der(cert.get()), der(extra.get()) });
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, idOfKey(key.get())) << "the NodeID comes from the key, not the name";
}

// Messages are compared by prefix because the self-signature error continues with further detail
// after its colon.
TEST(VerifyCert, RefusesWhatIsNotAValidSelfSignedEd25519Certificate)
{
    PKeyPtr ed = newKey(EVP_PKEY_ED25519);
    PKeyPtr ed2 = newKey(EVP_PKEY_ED25519);
    PKeyPtr ec = newKey(EVP_PKEY_EC);
    struct Case {
        const char* name;
        std::vector<Bytes> certs;
        const char* prefix;
    };
    Bytes garbage { 0x30, 0x03, 0x02, 0x01, 0x00 };
    // The temporary certificates die at the end of this declaration, which is harmless because der
    // has already copied their bytes. The window -7200 to -3600 lies wholly in the past, and 3600
    // to 7200 wholly in the future.
    const Case cases[] = {
        { "empty list", {}, "zelvipipe: peer presented no certificate" },
        { "garbage", { garbage }, "x509: malformed certificate" },
        { "ECDSA key", { der(makeCert(ec.get(), ec.get(), -60, 3600).get()) }, "zelvipipe: invalid Ed25519 public key" },
        { "expired", { der(makeCert(ed.get(), ed.get(), -7200, -3600).get()) },
          "zelvipipe: peer certificate out of validity window" },
        { "not yet valid", { der(makeCert(ed.get(), ed.get(), 3600, 7200).get()) },
          "zelvipipe: peer certificate out of validity window" },
        { "signed by another key", { der(makeCert(ed.get(), ed2.get(), -60, 3600).get()) },
          "zelvipipe: invalid self-signature: " },
    };
    for (const Case& c : cases) {
        auto id = verifyEd25519Cert(c.certs);
        ASSERT_FALSE(id) << c.name;
        EXPECT_TRUE(id.error().message().starts_with(c.prefix)) << c.name << ": " << id.error().message();
    }
}

// PeerNodeIDFromTLS has error texts of its own: the ECDSA key that verifyEd25519Cert calls an
// invalid public key is reported here as a certificate that is not Ed25519. The state is filled in
// by hand, so no connection is needed.
TEST(VerifyCert, NamingThePeerNeedsAnEd25519Certificate)
{
    EXPECT_EQ(PeerNodeIDFromTLS({}).error().message(), "zelvipipe: missing peer certificate");
    PKeyPtr ec = newKey(EVP_PKEY_EC);
    TlsState st { { der(makeCert(ec.get(), ec.get(), -60, 3600).get()) } };
    EXPECT_EQ(PeerNodeIDFromTLS(st).error().message(), "zelvipipe: peer certificate is not Ed25519");
}

// The expected IDs are crossed: the client's connection state holds the server's certificate and
// so yields b, while the server's yields a.
TEST(TlsHandshake, TwoIdentitiesNameEachOther)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    auto out = handshakePair(a->ClientTLSConfig(), b->ServerTLSConfig());
    ASSERT_TRUE(out.client) << out.client.error().message();
    ASSERT_TRUE(out.server) << out.server.error().message();
    EXPECT_EQ(*PeerNodeIDFromTLS(out.clientConn->connectionState()), b->ID);
    EXPECT_EQ(*PeerNodeIDFromTLS(out.serverConn->connectionState()), a->ID);
}

// Needs the openssl program on the path. Both commands discard their error output, and the second
// runs only if the first succeeds, so the exit status is the one sign of failure.
TEST(TlsHandshake, CertificateFromTheOpensslCommandLineIsAccepted)
{
    TempDir tmp;
    const std::string key = tmp.file("k.pem"), cert = tmp.file("c.pem");
    const std::string cmd = "openssl genpkey -algorithm ed25519 -out " + key +
                            " 2>/dev/null && openssl req -x509 -key " + key + " -out " + cert +
                            " -subj /CN=made-by-hand -days 30 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the openssl command line failed";
    FILE* kf = std::fopen(key.c_str(), "r");
    FILE* cf = std::fopen(cert.c_str(), "r");
    ASSERT_TRUE(kf && cf);
    PKeyPtr k(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr));
    X509Ptr c(PEM_read_X509(cf, nullptr, nullptr, nullptr));
    // Both files are closed before the parsed results are asserted, because a failing ASSERT
    // returns from the test at once.
    std::fclose(kf);
    std::fclose(cf);
    ASSERT_TRUE(k && c);

    auto server = freshIdentity();
    auto out = handshakePair(customClient({ .cert = c.get(), .key = k.get() }), server->ServerTLSConfig());
    ASSERT_TRUE(out.server) << out.server.error().message();
    ASSERT_TRUE(out.client) << out.client.error().message();
    EXPECT_EQ(*PeerNodeIDFromTLS(out.serverConn->connectionState()), idOfKey(k.get()));
}

TEST(TlsHandshake, ServerRefusesClientsThatAreNotPeers)
{
    auto server = freshIdentity();
    PKeyPtr ed = newKey(EVP_PKEY_ED25519);
    PKeyPtr ed2 = newKey(EVP_PKEY_ED25519);
    PKeyPtr rsa = newKey(EVP_PKEY_RSA);
    PKeyPtr ec = newKey(EVP_PKEY_EC);
    X509Ptr good = makeCert(ed.get(), ed.get(), -60, 3600);
    X509Ptr rsaCert = makeCert(rsa.get(), rsa.get(), -60, 3600);
    X509Ptr ecCert = makeCert(ec.get(), ec.get(), -60, 3600);
    X509Ptr expired = makeCert(ed.get(), ed.get(), -7200, -3600);
    // Carries the public key of ed but is signed with ed2. The client can still prove that it
    // holds ed, so the signature on the certificate is the only thing wrong.
    X509Ptr foreign = makeCert(ed.get(), ed2.get(), -60, 3600);

    struct Case {
        const char* name;
        ClientOptions opts;
        const char* serverError; // a text the server's failure must contain, or nullptr
    };
    // Where no text is given, the case asks only that the handshake fail on the server. The
    // certificate cases name the reason, so that a refusal on other grounds does not pass for the
    // expected one.
    const Case cases[] = {
        { "other ALPN only", { .alpn = "h2", .cert = good.get(), .key = ed.get() }, nullptr },
        { "no ALPN", { .alpn = nullptr, .cert = good.get(), .key = ed.get() }, nullptr },
        { "TLS 1.2 only", { .maxVersion = TLS1_2_VERSION, .cert = good.get(), .key = ed.get() }, nullptr },
        { "no certificate", {}, nullptr },
        { "RSA key", { .cert = rsaCert.get(), .key = rsa.get() }, "invalid Ed25519 public key" },
        { "ECDSA key", { .cert = ecCert.get(), .key = ec.get() }, "invalid Ed25519 public key" },
        { "expired", { .cert = expired.get(), .key = ed.get() }, "out of validity window" },
        { "signed by another key", { .cert = foreign.get(), .key = ed.get() }, "invalid self-signature" },
    };
    for (const Case& c : cases) {
        // Only the server's result is judged. In TLS 1.3 a client can finish its handshake before
        // the server has examined the client's certificate, so the client may report success in a
        // case that the server refuses.
        auto out = handshakePair(customClient(c.opts), server->ServerTLSConfig());
        EXPECT_FALSE(out.server) << c.name << ": the server must refuse";
        // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
        if (c.serverError && !out.server) {
            EXPECT_NE(out.server.error().message().find(c.serverError), std::string::npos)
                << c.name << ": " << out.server.error().message();
        }
    }

    // The control case: the same hand-made client with a good certificate gets in, also when it
    // offers other protocols besides ours.
    auto ok = handshakePair(customClient({ .cert = good.get(), .key = ed.get() }), server->ServerTLSConfig());
    EXPECT_TRUE(ok.server) << ok.server.error().message();
}

TEST(TlsHandshake, ServerOfferingOurProtocolAmongOthersIsFine)
{
    // A client offering "h2" and "zelvipipe/1": build the wire list by hand.
    auto server = freshIdentity();
    PKeyPtr ed = newKey(EVP_PKEY_ED25519);
    X509Ptr good = makeCert(ed.get(), ed.get(), -60, 3600);
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // Each protocol name is preceded by its length in one byte: 2 for "h2" and 11 for
    // "zelvipipe/1". That makes 1 + 2 + 1 + 11 = 15 bytes, and the sizeof minus one leaves out the
    // terminating zero of the literal.
    static const unsigned char protos[] = "\x02h2\x0bzelvipipe/1";
    SSL_CTX_set_alpn_protos(ctx.get(), protos, sizeof protos - 1);
    SSL_CTX_use_certificate(ctx.get(), good.get());
    SSL_CTX_use_PrivateKey(ctx.get(), ed.get());
    auto out = handshakePair(TlsContext::adopt(std::move(ctx), false), server->ServerTLSConfig());
    EXPECT_TRUE(out.server) << out.server.error().message();
    EXPECT_TRUE(out.client) << out.client.error().message();
}

TEST(TlsHandshake, ClientRefusesAServerWithAnExpiredCertificate)
{
    auto client = freshIdentity();
    PKeyPtr ed = newKey(EVP_PKEY_ED25519);
    X509Ptr expired = makeCert(ed.get(), ed.get(), -7200, -3600);
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx.get(), expired.get());
    SSL_CTX_use_PrivateKey(ctx.get(), ed.get());
    // SSL_VERIFY_PEER makes the server ask for the client's certificate, and the callback accepts
    // whatever arrives. This server therefore does not object to the client's self-signed
    // certificate, and the refusal has to come from the client.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    auto out = handshakePair(client->ClientTLSConfig(), TlsContext::adopt(std::move(ctx), true));
    ASSERT_FALSE(out.client);
    EXPECT_NE(out.client.error().message().find("out of validity window"), std::string::npos)
        << out.client.error().message();
}
