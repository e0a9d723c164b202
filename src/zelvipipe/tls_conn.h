// One TLS connection over a non-blocking TCP socket. OpenSSL's SSL object does not allow a read
// and a write at the same time, so every SSL_* call runs under the connection's mutex and the
// waits for readiness happen outside it, in poll(). A reader thread and a writer thread can then
// both block on the connection, each bounded by its own deadline; close() wakes them both.
//
// After startPump(), the socket's reads and writes move to two threads of the owner's that run
// runSend() and runReceive() (see socket_pump.h); read() and write() then only decrypt and
// encrypt, and a write returns once its records are queued for the sending thread.
#pragma once

#include "cancel.h"
#include "io_wait.h"
#include "openssl_util.h"
#include "socket_pump.h"
#include "stream_io.h"
#include "tls_config.h"
#include "unique_fd.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace zelvipipe {

class TlsConn final : public ByteReader, public ByteWriter {
public:
    // Wraps a connected socket as the server or the client side of `ctx`. The socket is made
    // non-blocking if it is not already. Every wait of the connection is also cut short by
    // `token` (the owner's lifetime).
    static Result<std::unique_ptr<TlsConn>> create(
        UniqueFd socket, std::shared_ptr<const TlsContext> ctx, CancelToken token = {});
    ~TlsConn() override;

    // Runs the handshake, bounded by `deadline` and the token. Failures name the cause, for
    // example the peer check's text ("zelvipipe: tls handshake: zelvipipe: invalid ...").
    Status handshake(SteadyTime deadline, const CancelToken& token = {});

    // Waits until the peer has sent something (for the server side: the start of its handshake),
    // bounded by `deadline` and the token.
    Status awaitPeerData(SteadyTime deadline, const CancelToken& token = {});
    bool isServer() const { return ctx_->isServer(); }

    Result<size_t> read(std::span<std::uint8_t> buf) override;
    Status write(ByteView data) override;
    // As write(), for data that another write follows at once: with a pump, the sending thread
    // is left to that next write to wake, so that the two go out together.
    Status writeBefore(ByteView data);

    void setReadDeadline(SteadyTime t) { readDeadline_.store(t.time_since_epoch().count()); }
    void setWriteDeadline(SteadyTime t) { writeDeadline_.store(t.time_since_epoch().count()); }
    void setDeadline(SteadyTime t)
    {
        setReadDeadline(t);
        setWriteDeadline(t);
    }

    // Wakes blocked reads and writes, which then fail with errClosed(); later calls fail the
    // same way. The socket is shut down at once and closed when the object goes away.
    void close();
    bool isClosed() const { return closed_.load(); }
    // Sends the end of the stream after what has been written; reading goes on.
    void shutdownWrite();

    // Moves the socket's I/O to runSend() and runReceive(), which the caller then runs on two
    // threads of its own (they return when the connection closes). Call once, after the
    // handshake and before any concurrent use. `bufferSize` is that of each of the pump's four
    // buffers.
    Status startPump(size_t bufferSize = SocketPump::kDefaultBuffer);
    void runSend();
    void runReceive();
    // Waits until what was written is with the kernel (at once without a pump), bounded by the
    // write deadline.
    Status flush();

    // The peer's certificates (after the handshake).
    TlsState connectionState() const;
    // The remote host, as remoteHost() of the socket.
    const std::string& remoteHost() const { return remoteHost_; }

private:
    TlsConn() = default;
    enum class Op { Read, Write, Handshake };
    // Maps an SSL_* result to "wait for readable/writable" (events > 0) or a final error.
    Result<short> classify(int ret, Op op);
    // Waits, after an SSL_* call asked for `events`, until it may be retried.
    Status waitRetry(short events, Op op, SteadyTime deadline, const CancelToken& token);
    Status writeRecords(ByteView data, bool kick);
    SteadyTime deadlineOf(const std::atomic<SteadyTime::rep>& d) const
    {
        return SteadyTime(SteadyTime::duration(d.load()));
    }

    UniqueFd fd_;
    UniqueFd closeFd_;
    std::shared_ptr<const TlsContext> ctx_;
    SslPtr ssl_;
    std::unique_ptr<SocketPump> pumpOwned_;
    std::atomic<SocketPump*> pump_ { nullptr };
    mutable std::mutex mu_;
    CancelToken token_;
    std::string remoteHost_;
    std::string verifyFailure_;
    std::atomic<bool> closed_ { false };
    std::atomic<SteadyTime::rep> readDeadline_ { kNoDeadline.time_since_epoch().count() };
    std::atomic<SteadyTime::rep> writeDeadline_ { kNoDeadline.time_since_epoch().count() };
};

} // namespace zelvipipe
