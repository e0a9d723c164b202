/*
 * Builds the keys, certificates, sockets and TLS contexts that the peer-link tests run on, and
 * drives a client and a server handshake against each other within one process. Keys from newKey
 * feed both freshIdentity and, through the caller, makeCert, whose result can go into
 * customClient. handshakePair takes its sockets from tcpPair and hands back both connections with
 * their results. Setup steps that are checked throw, while enterPrivateNetwork reports failure by
 * returning false.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelvitest {

IdentityPtr freshIdentity()
{
    PKeyPtr key = newKey(EVP_PKEY_ED25519);
    std::array<std::uint8_t, 64> priv {};
    size_t len = 32;
    EVP_PKEY_get_raw_private_key(key.get(), priv.data(), &len);
    // The length is both input and output, so it is set again before the second call. The array
    // ends up as 32 private bytes followed by 32 public ones.
    len = 32;
    EVP_PKEY_get_raw_public_key(key.get(), priv.data() + 32, &len);
    auto id = identityFromKey(priv);
    if (!id)
        throw std::runtime_error(id.error().message());
    return *id;
}

std::pair<UniqueFd, UniqueFd> tcpPair()
{
    // Port 0 lets the kernel pick a free port, which port() then supplies to the dial. The kernel
    // completes the connection from the listen queue, so dialling before accepting works on one
    // thread.
    auto l = TcpListener::listen("127.0.0.1", 0);
    if (!l)
        throw std::runtime_error(l.error().message());
    auto c = dialTCP("127.0.0.1", l->port(), {}, {});
    if (!c)
        throw std::runtime_error(c.error().message());
    auto a = l->accept();
    if (!a)
        throw std::runtime_error(a.error().message());
    return { std::move(*c), std::move(*a) };
}

HandshakeOutcome handshakePair(std::shared_ptr<const TlsContext> clientCtx, std::shared_ptr<const TlsContext> serverCtx,
    std::chrono::milliseconds limit, const std::function<void(int)>& prepareClient)
{
    auto [c, s] = tcpPair();
    if (prepareClient)
        prepareClient(c.get());
    HandshakeOutcome out { fail("not run"), fail("not run"), nullptr, nullptr };
    out.clientConn = std::move(*TlsConn::create(std::move(c), std::move(clientCtx)));
    out.serverConn = std::move(*TlsConn::create(std::move(s), std::move(serverCtx)));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        // Each side needs the other's messages, so the server runs on its own thread. The jthread
        // joins at the end of this block, so out.server is settled before the return.
        std::jthread server([&] {
            out.server = out.serverConn->handshake(deadline);
            if (!out.server)
                out.serverConn->close();
        });
        out.client = out.clientConn->handshake(deadline);
        if (!out.client)
            out.clientConn->close();
    }
    return out;
}

PKeyPtr newKey(int type)
{
    EVP_PKEY* k = nullptr;
    if (type == EVP_PKEY_ED25519)
        k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    else if (type == EVP_PKEY_RSA)
        k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t { 2048 });
    else if (type == EVP_PKEY_EC)
        k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // A type outside the three above leaves k null and throws here too.
    if (!k)
        throw std::runtime_error("keygen failed");
    return PKeyPtr(k);
}

X509Ptr makeCert(EVP_PKEY* subject, EVP_PKEY* signer, long fromSecs, long toSecs, const char* cn)
{
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 12345);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The issuer is the certificate's own name even when signer is another key, which gives a
    // self-issued certificate that its own key did not sign.
    X509_set_issuer_name(cert.get(), name);
    // Both offsets count from now: -7200 and -3600 give a certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSecs);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSecs);
    X509_set_pubkey(cert.get(), subject);
    // Ed25519 does its own hashing, and OpenSSL refuses a separate digest for it.
    const bool pureSigner = EVP_PKEY_get_id(signer) == EVP_PKEY_ED25519;
    if (X509_sign(cert.get(), signer, pureSigner ? nullptr : EVP_sha256()) <= 0)
        throw std::runtime_error("sign failed");
    return cert;
}

std::shared_ptr<const TlsContext> customClient(const ClientOptions& opts)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), opts.maxVersion);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // A peer that drops the connection without a close_notify is read as a normal end of stream.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (opts.alpn) {
        // ALPN lists prefix each name with a length byte: "zelvipipe/1" becomes the byte 11 and 11
        // characters, 12 bytes in all.
        std::string wire(1, static_cast<char>(std::strlen(opts.alpn)));
        wire += opts.alpn;
        SSL_CTX_set_alpn_protos(
            ctx.get(), reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
    }
    if (opts.cert) {
        // The context takes its own references, so the caller still owns cert and key.
        SSL_CTX_use_certificate(ctx.get(), opts.cert);
        SSL_CTX_use_PrivateKey(ctx.get(), opts.key);
    }
    return TlsContext::adopt(std::move(ctx), false);
}

bool enterPrivateNetwork(const char* lanAddress)
{
    if (::geteuid() != 0)
        return false;
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    // A new namespace starts with loopback down, and the shell run here inherits that namespace.
    if (std::system("ip link set lo up") != 0)
        return false;
    if (lanAddress) {
        // A veth pair whose far end holds no address: what is sent there finds nobody.
        std::string cmd = std::string("ip link add eth9 type veth peer name eth9far && ip addr add ") + lanAddress
            + " dev eth9 && ip link set eth9 up && ip link set eth9far up";
        if (std::system(cmd.c_str()) != 0)
            return false;
    }
    return true;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check catches a change during the final sleep, and gives a zero limit one try.
    return pred();
}

} // namespace zelvitest
