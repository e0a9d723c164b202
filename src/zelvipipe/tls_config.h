// The TLS 1.3 set-up of the peer link: one server and one client context per identity, the
// check that every peer certificate must pass, and the naming of a peer after the handshake.
#pragma once

#include "bytes.h"
#include "errors.h"
#include "node_id.h"
#include "openssl_util.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelvipipe {

inline constexpr std::string_view kALPN = "zelvipipe/1";

// What a finished handshake tells about the peer.
struct TlsState {
    std::vector<Bytes> PeerCertificates; // DER, the peer's own certificate first
};

// An OpenSSL context with the link's settings: TLS 1.3 only, ALPN "zelvipipe/1" as the only
// protocol (a server refuses clients that do not offer it), the identity's certificate on both
// sides, a required client certificate, no authority checks, verifyEd25519Cert as the check of
// the peer's certificate, no session cache and no tickets. Contexts hold no per-connection state,
// so one of each is shared by every connection of an identity.
class TlsContext {
public:
    static Result<std::shared_ptr<const TlsContext>> create(bool server, X509* cert, EVP_PKEY* key);

    // Wraps a context configured elsewhere (tools and tests that speak to the link differently).
    static std::shared_ptr<const TlsContext> adopt(SslCtxPtr ctx, bool server)
    {
        return std::shared_ptr<const TlsContext>(new TlsContext(std::move(ctx), server));
    }

    SSL_CTX* get() const { return ctx_.get(); }
    bool isServer() const { return server_; }

    // The text of the last failed peer check on ssl, for the handshake error.
    static std::string verifyFailure(SSL* ssl);
    static void attachVerifySlot(SSL* ssl, std::string* slot);

private:
    TlsContext(SslCtxPtr ctx, bool server) : ctx_(std::move(ctx)), server_(server) {}
    SslCtxPtr ctx_;
    bool server_;
};

// The check both sides run on the certificates the peer sent: present, Ed25519, within its
// validity window by the local clock (bounds inclusive), and signed by its own key. The NodeID
// is derived from the key; the names and extensions are not examined.
Result<NodeID> verifyEd25519Cert(std::span<const Bytes> rawCerts);

// Names the peer of a finished handshake.
Result<NodeID> PeerNodeIDFromTLS(const TlsState& state);

} // namespace zelvipipe
