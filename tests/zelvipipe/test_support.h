// Shared fixtures of the peer-link tests: temporary folders, identities, loopback TLS pairs and
// certificates built by hand for the refusal cases.
#pragma once

#include "temp_dir.h"

#include "zelvipipe/identity.h"
#include "zelvipipe/openssl_util.h"
#include "zelvipipe/tcp.h"
#include "zelvipipe/tls_conn.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zelvitest {

using namespace zelvipipe;

using zelvipipe::testing::TempDir;

// An identity with a random key, not stored anywhere.
IdentityPtr freshIdentity();

// Two connected TCP sockets on loopback: {dialled side, accepted side}.
std::pair<UniqueFd, UniqueFd> tcpPair();

// Runs both handshakes of a loopback pair at once and returns both results.
struct HandshakeOutcome {
    Status client;
    Status server;
    std::unique_ptr<TlsConn> clientConn;
    std::unique_ptr<TlsConn> serverConn;
};
// `prepareClient`, when given, sees the client's socket before the connection is made on it.
HandshakeOutcome handshakePair(std::shared_ptr<const TlsContext> clientCtx, std::shared_ptr<const TlsContext> serverCtx,
    std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
    const std::function<void(int)>& prepareClient = {});

PKeyPtr newKey(int type); // EVP_PKEY_ED25519, EVP_PKEY_RSA (2048 bits) or EVP_PKEY_EC (P-256)

// A self-issued certificate for `subject`, signed by `signer`, valid from now+fromSecs to now+toSecs.
X509Ptr makeCert(EVP_PKEY* subject, EVP_PKEY* signer, long fromSecs, long toSecs, const char* cn = "test");

struct ClientOptions {
    const char* alpn { "zelvipipe/1" }; // nullptr: offer no ALPN at all
    int maxVersion { TLS1_3_VERSION };
    X509* cert { nullptr };
    EVP_PKEY* key { nullptr };
};
// A hand-made client context that checks nothing of the server.
std::shared_ptr<const TlsContext> customClient(const ClientOptions& opts);

// Moves this test process into a network namespace of its own with only loopback up, so that
// discovery traffic cannot leave the machine. With `lanAddress` (e.g. "10.9.9.1/24") it also
// adds an Ethernet-like interface "eth9" with that address, whose traffic reaches nobody.
// False (and nothing changed) when not root. Threads started afterwards live in the namespace.
bool enterPrivateNetwork(const char* lanAddress = nullptr);

// Waits up to `limit` for pred() to hold, polling every few milliseconds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

} // namespace zelvitest
