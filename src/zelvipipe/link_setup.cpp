#include "link_setup.h"

#include "text.h"
#include "wire.h"

#include <optional>
#include <stop_token>
#include <thread>

namespace zelvipipe {

Result<LinkSetupResult> setUpLink(std::unique_ptr<TlsConn> conn, const NodeID& self,
    const std::function<HelloPayload()>& ownHello, const CancelToken& token, const LinkSetupHooks& hooks)
{
    auto giveUp = [&](Error e) -> Result<LinkSetupResult> {
        conn->close();
        // A cancellation closes the connection, which the step under way may report first.
        if (auto cancelled = token.err(); cancelled && !e.is(cancelled->kind()))
            return fail(*cancelled);
        return fail(std::move(e));
    };
    // The hello exchange waits on the connection alone; closing it is what ends that wait.
    std::optional<std::stop_callback<std::function<void()>>> closeOnCancel;
    closeOnCancel.emplace(token.stopToken(), std::function<void()>([c = conn.get()] { c->close(); }));

    const auto start = std::chrono::steady_clock::now();
    if (conn->isServer()) {
        if (auto st = conn->awaitPeerData(start + kHandshakeStartLimit, token); !st)
            return giveUp(
                Error::wrap(concat("zelvipipe: tls handshake not started: ", st.error().message()), st.error()));
    }
    if (hooks.onStarted)
        hooks.onStarted();
    if (auto st = conn->handshake(start + kHandshakeLimit, token); !st)
        return giveUp(st.error());

    auto peer = PeerNodeIDFromTLS(conn->connectionState());
    if (!peer)
        return giveUp(peer.error());
    if (*peer == self)
        return giveUp(Error("zelvipipe: connected to ourselves"));
    if (peer->IsZero())
        return giveUp(Error("zelvipipe: peer has the zero NodeID"));
    if (hooks.onNamed)
        hooks.onNamed(*peer);

    const Bytes helloBytes = encodeHello(ownHello());
    conn->setDeadline(std::chrono::steady_clock::now() + kHelloLimit);

    // Write our hello while reading theirs: if both sides waited to read first, two nodes that
    // dial each other at once would each sit on a connection the other never writes to.
    Status written = fail("zelvipipe: hello not sent");
    Result<Frame> received = fail("zelvipipe: hello not received");
    {
        std::jthread writer([&] { written = writeFrame(*conn, FrameHello, 0, 0, helloBytes); });
        received = readFrame(*conn);
        if (!received)
            conn->close(); // wakes the writer if the peer never reads
    }
    conn->setDeadline(kNoDeadline);

    if (!received)
        return giveUp(received.error());
    if (!written)
        return giveUp(written.error());
    if (received->Type != FrameHello)
        return giveUp(Error(concat("zelvipipe: expected hello, got frame type ", int(received->Type))));
    auto hello = parseHello(received->Payload);
    if (!hello)
        return giveUp(hello.error());
    if (trimSpace(hello->Alias).empty())
        hello->Alias = peer->Hex().substr(0, 8);

    closeOnCancel.reset();
    if (auto e = token.err())
        return giveUp(*e);

    LinkSetupResult out;
    out.peer = *peer;
    out.hello = std::move(*hello);
    out.ip = conn->remoteHost();
    out.conn = std::move(conn);
    return out;
}

} // namespace zelvipipe
