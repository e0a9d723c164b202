// The node's long-lived identity: an Ed25519 key kept as a 32-byte seed in "node.ed25519", the
// NodeID derived from it, and a self-signed certificate made anew at every load.
#pragma once

#include "bytes.h"
#include "errors.h"
#include "node_id.h"
#include "openssl_util.h"
#include "tls_config.h"

#include <array>
#include <memory>
#include <string>

namespace zelvipipe {

inline constexpr std::string_view kKeyFileName = "node.ed25519";

struct TlsCertificate {
    Bytes DER;                      // the certificate, a chain of one
    std::shared_ptr<X509> parsed;   // the same certificate, parsed
    std::shared_ptr<EVP_PKEY> key;  // the private key
};

// Immutable once built; shared read-only by every thread of the link.
class Identity {
public:
    NodeID ID;
    std::array<std::uint8_t, 32> PublicKey {};
    std::array<std::uint8_t, 64> PrivateKey {}; // seed followed by the public key
    TlsCertificate Certificate;

    // The contexts every accepted and every dialled connection is made with.
    std::shared_ptr<const TlsContext> ServerTLSConfig() const { return server_; }
    std::shared_ptr<const TlsContext> ClientTLSConfig() const { return client_; }

private:
    friend Result<std::shared_ptr<const Identity>> identityFromKey(ByteView privateKey);
    std::shared_ptr<const TlsContext> server_;
    std::shared_ptr<const TlsContext> client_;
};

using IdentityPtr = std::shared_ptr<const Identity>;

// Loads the key from dir/node.ed25519, creating the directory (0700) and the key file (0600)
// when needed; a key file that is missing, unreadable or not 32 bytes long gets a fresh seed.
Result<IdentityPtr> LoadIdentity(const std::string& dir);

// Builds the identity of a 64-byte Ed25519 private key (seed, then public key).
Result<IdentityPtr> identityFromKey(ByteView privateKey);

} // namespace zelvipipe
