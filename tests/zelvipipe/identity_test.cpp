/*
 * Checks a node's identity from its key file to its self-signed certificate. LoadIdentity makes
 * the directory and a key when needed; later loads derive the same node ID from the stored key but
 * build a certificate with a new serial. The tests for files work in temporary directories, while
 * those for the certificate and the key halves start from fresh identities. The certificate is
 * read back through OpenSSL, field by field, and then passed through the same check that yields a
 * peer's ID.
 */
#include "test_support.h"

#include "zelvipipe/identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <openssl/x509v3.h>
#include <sys/stat.h>

using namespace zelvipipe;
using namespace zelvitest;

namespace {

// The mask drops the file type bits and leaves the permissions. If stat fails, the test is marked
// as failed and the zeroed struct gives mode 0.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The serial is borrowed from the certificate, but the BIGNUM and the hex text are allocated here.
// The text is copied into the string before it is freed with OPENSSL_free.
std::string serialHex(X509* cert)
{
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string out = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the caller loads it.
void writeBytes(const std::string& path, size_t n)
{
    std::ofstream(path, std::ios::binary) << std::string(n, 'k');
}

} // namespace

TEST(Identity, CreatedOnceThenReloadedWithANewSerial)
{
    TempDir tmp;
    // None of the three levels exists yet. The outermost and innermost are checked below, since
    // parents must be created as private as the last directory.
    const std::string dir = tmp.file("a/b/identity");
    auto first = LoadIdentity(dir);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(modeOf(tmp.file("a")), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/node.ed25519"), 0600u);
    struct stat st {};
    ::stat((dir + "/node.ed25519").c_str(), &st);
    // The file holds 32 bytes, half of the 64 that PrivateKey has in memory.
    EXPECT_EQ(st.st_size, 32);

    auto second = LoadIdentity(dir);
    ASSERT_TRUE(second);
    EXPECT_EQ((*first)->ID, (*second)->ID);
    EXPECT_EQ((*first)->PublicKey, (*second)->PublicKey);
    // The ID and key persist while the certificate is made anew at each load, so its serial must
    // differ.
    EXPECT_NE(serialHex((*first)->Certificate.parsed.get()), serialHex((*second)->Certificate.parsed.get()));
}

TEST(Identity, KeyFileOfTheWrongLengthIsReplaced)
{
    // Empty, one byte short, one byte over and far too long.
    for (size_t len : { size_t { 0 }, size_t { 31 }, size_t { 33 }, size_t { 4096 } }) {
        TempDir tmp;
        const std::string key = tmp.file("node.ed25519");
        // Each file here consists of the same repeated byte. A loader that took the first 32 bytes
        // of a longer file would therefore arrive at the same ID as before, and the comparison
        // below would catch it.
        writeBytes(key, 32);
        auto before = LoadIdentity(tmp.path());
        ASSERT_TRUE(before);
        writeBytes(key, len);
        auto after = LoadIdentity(tmp.path());
        ASSERT_TRUE(after);
        EXPECT_NE((*before)->ID, (*after)->ID) << len;
        struct stat st {};
        ::stat(key.c_str(), &st);
        EXPECT_EQ(st.st_size, 32) << len;
    }
}

TEST(Identity, UncreatableDirectoryIsReported)
{
    TempDir tmp;
    // A regular file stands where a parent directory is needed, so creation fails even for a user
    // whom permissions would not stop.
    writeBytes(tmp.file("plain-file"), 1);
    auto id = LoadIdentity(tmp.file("plain-file/sub"));
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().message().starts_with("zelvipipe: mkdir identity: ")) << id.error().message();
    ASSERT_NE(id.error().cause(), nullptr);
}

TEST(Identity, NodeIdTextAndZero)
{
    NodeID id;
    EXPECT_TRUE(id.IsZero());
    for (std::uint8_t i = 0; i < 16; ++i)
        id.bytes[i] = i;
    EXPECT_EQ(id.Hex(), "000102030405060708090a0b0c0d0e0f");
    EXPECT_FALSE(id.IsZero());
    NodeID last;
    // Just the final byte is set, which a zero test that stops early would miss.
    last.bytes[15] = 1;
    EXPECT_FALSE(last.IsZero());
    EXPECT_EQ(NodeID::fromHex(id.Hex()), id);
    // Valid hex, but two bytes instead of sixteen.
    EXPECT_FALSE(NodeID::fromHex("0001"));
}

TEST(Identity, CertificateCarriesExactlyTheDocumentedFields)
{
    auto ident = freshIdentity();
    X509* cert = ident->Certificate.parsed.get();

    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    EXPECT_EQ(ident->ID, NodeID::fromPublicKey(ident->PublicKey));

    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_EQ(std::string(cn), ident->ID.Hex());
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert)), 1);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);

    ASN1_TIME* start = ASN1_TIME_new();
    ASN1_TIME* end = ASN1_TIME_new();
    // The validity bounds are fixed dates, not taken from the clock at creation. The comparison is
    // by time, so it does not depend on how each date is encoded.
    ASN1_TIME_set_string_X509(start, "20240101000000Z");
    ASN1_TIME_set_string_X509(end, "21260101000000Z");
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(cert), start), 0);
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(cert), end), 0);
    ASN1_TIME_free(start);
    ASN1_TIME_free(end);

    EXPECT_EQ(X509_get_ext_count(cert), 2) << "key usage and extended key usage only";
    EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    // This call returns a newly allocated list that must be freed, unlike the get0 results, which
    // belong to the certificate.
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
    ASSERT_NE(eku, nullptr);
    ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_client_auth);
    EXTENDED_KEY_USAGE_free(eku);

    EXPECT_EQ(X509_get_signature_nid(cert), NID_ED25519);
    EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1);
    // A chain of one: the certificate is its own issuer, and the ID comes from its key.
    auto checked = verifyEd25519Cert(std::vector<Bytes> { ident->Certificate.DER });
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(*checked, ident->ID);
}

TEST(Identity, MismatchedPrivateKeyHalvesAreRefused)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    std::array<std::uint8_t, 64> mixed = a->PrivateKey;
    // The last 32 of the 64 bytes hold the public key. Putting b's there leaves a's secret half
    // beside a public half that does not belong to it.
    std::copy(b->PublicKey.begin(), b->PublicKey.end(), mixed.begin() + 32);
    EXPECT_FALSE(identityFromKey(mixed));
    // The first half alone is refused too, though it is all that the key file stores.
    EXPECT_FALSE(identityFromKey(ByteView(a->PrivateKey.data(), 32)));
}
