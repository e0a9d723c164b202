/*
 * Drives one OpenSSL connection over a non-blocking socket. Each read, write or handshake step
 * tries its SSL call under mu_, lets classify turn a failure into a poll event or a final error,
 * then waits without the lock and tries again. Before startPump the waits poll the socket;
 * afterwards reads and writes wait on the pump's wake descriptors while its threads move the
 * bytes. The order is create, handshake, then optionally startPump. close() sets closed_ and
 * signals closeFd_, which every wait also watches.
 */
#include "tls_conn.h"

#include "socket_bio.h"
#include "tcp.h"
#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace zelvipipe {

Result<std::unique_ptr<TlsConn>> TlsConn::create(
    UniqueFd socket, std::shared_ptr<const TlsContext> ctx, CancelToken token)
{
    // The members are filled step by step; the socket is moved in last, so an early return closes
    // it through the parameter.
    std::unique_ptr<TlsConn> c(new TlsConn());
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(Error::fromErrno("fcntl", errno));
    c->closeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!c->closeFd_.valid())
        return fail(Error::fromErrno("eventfd", errno));
    c->ssl_.reset(SSL_new(ctx->get()));
    if (!c->ssl_)
        return fail(opensslError("zelvipipe: tls"));
    BIO* bio = newSocketBio(socket.get());
    if (!bio)
        return fail(opensslError("zelvipipe: tls"));
    SSL_set_bio(c->ssl_.get(), bio, bio); // the SSL object owns the BIO from here on
    if (ctx->isServer())
        SSL_set_accept_state(c->ssl_.get());
    else
        SSL_set_connect_state(c->ssl_.get());
    // The SSL object keeps this address, which stays valid because the connection lives on the
    // heap and is not moved.
    TlsContext::attachVerifySlot(c->ssl_.get(), &c->verifyFailure_);
    c->remoteHost_ = zelvipipe::remoteHost(socket.get());
    c->fd_ = std::move(socket);
    c->ctx_ = std::move(ctx);
    c->token_ = std::move(token);
    return c;
}

TlsConn::~TlsConn()
{
    // The SSL object goes first because its BIO works on the descriptor or, after startPump, on
    // the pump, which as a member is destroyed only after this body.
    ssl_.reset();
    fd_.reset();
}

Result<short> TlsConn::classify(int ret, Op op)
{
    // SSL_get_error looks at the thread's error queue and the SSL object's state, so classify must
    // directly follow the failed call, on the same thread and still under mu_.
    int err = SSL_get_error(ssl_.get(), ret);
    switch (err) {
    case SSL_ERROR_WANT_READ:
        return static_cast<short>(POLLIN);
    case SSL_ERROR_WANT_WRITE:
        return static_cast<short>(POLLOUT);
    case SSL_ERROR_ZERO_RETURN:
        return fail(errEndOfStream());
    case SSL_ERROR_SYSCALL: {
        // Saved before the next calls can change errno.
        int e = errno;
        ERR_clear_error();
        // After close() the shut-down socket produces errors of its own; callers get errClosed()
        // instead.
        if (closed_.load())
            return fail(errClosed());
        // No errno means the transport just ended: a normal end for a read, an unexpected one for
        // a write or handshake.
        if (e == 0)
            return fail(op == Op::Read ? errEndOfStream() : errUnexpectedEndOfStream());
        return fail(Error::fromErrno(op == Op::Read ? "read" : "write", e));
    }
    default: {
        if (closed_.load()) {
            ERR_clear_error();
            return fail(errClosed());
        }
        std::string text = opensslErrorText(op == Op::Handshake ? "zelvipipe: tls handshake" : "zelvipipe: tls");
        // The peer check's own reason replaces OpenSSL's text, which would only report that
        // verification failed.
        if (op == Op::Handshake && !verifyFailure_.empty())
            text = concat("zelvipipe: tls handshake: ", verifyFailure_);
        return fail(Error(text));
    }
    }
}

Status TlsConn::handshake(SteadyTime deadline, const CancelToken& token)
{
    // Either the owner's token or the caller's can end the wait.
    CancelToken both = token_.linkedWith(token);
    for (;;) {
        if (closed_.load())
            return fail(errClosed());
        // A placeholder: classify replaces it before it is looked at.
        Result<short> wait = fail("unreachable");
        {
            std::lock_guard lock(mu_);
            // An old entry in the queue would make SSL_get_error report a failure where the call
            // merely wants to wait.
            ERR_clear_error();
            int r = SSL_do_handshake(ssl_.get());
            if (r == 1)
                return {};
            wait = classify(r, Op::Handshake);
        }
        if (!wait)
            return fail(wait.error());
        if (auto st = waitIO(fd_.get(), *wait, deadline, both, closeFd_.get()); !st)
            return fail(Error::wrap(concat("zelvipipe: tls handshake: ", st.error().message()), st.error()));
    }
}

Status TlsConn::awaitPeerData(SteadyTime deadline, const CancelToken& token)
{
    if (closed_.load())
        return fail(errClosed());
    CancelToken both = token_.linkedWith(token);
    // Polls without reading, so the bytes are still there for the handshake.
    return waitIO(fd_.get(), POLLIN, deadline, both, closeFd_.get());
}

Result<size_t> TlsConn::read(std::span<std::uint8_t> buf)
{
    for (;;) {
        if (closed_.load())
            return fail(errClosed());
        Result<short> wait = fail("unreachable");
        {
            // The lock covers one attempt only; held during the wait, it would stop a writer for
            // as long as the peer stays silent.
            std::lock_guard lock(mu_);
            ERR_clear_error();
            size_t got = 0;
            int r = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &got);
            if (SocketPump* pump = pump_.load())
                pump->kick(); // a read may answer the peer (a key update)
            if (r == 1)
                return got;
            wait = classify(r, Op::Read);
        }
        if (!wait)
            return fail(wait.error());
        // The deadline is loaded anew for each wait, so a change takes effect from the next wait
        // on and not in one already running.
        if (auto st = waitRetry(*wait, Op::Read, deadlineOf(readDeadline_), token_); !st)
            return fail(st.error());
    }
}

Status TlsConn::write(ByteView data)
{
    return writeRecords(data, true);
}

Status TlsConn::writeBefore(ByteView data)
{
    return writeRecords(data, false);
}

Status TlsConn::writeRecords(ByteView data, bool kick)
{
    size_t off = 0;
    // Empty data succeeds without an SSL call. off moves only on success, so a retry repeats the
    // same range, as OpenSSL requires. After an error part of the data may already be on its way.
    while (off < data.size()) {
        if (closed_.load())
            return fail(errClosed());
        Result<short> wait = fail("unreachable");
        {
            std::lock_guard lock(mu_);
            ERR_clear_error();
            size_t put = 0;
            int r = SSL_write_ex(ssl_.get(), data.data() + off, data.size() - off, &put);
            SocketPump* pump = pump_.load();
            if (pump && (kick || r != 1)) // waiting for space needs the sending thread awake
                pump->kick();
            if (r == 1) {
                off += put;
                continue;
            }
            wait = classify(r, Op::Write);
        }
        if (!wait)
            return fail(wait.error());
        if (auto st = waitRetry(*wait, Op::Write, deadlineOf(writeDeadline_), token_); !st)
            return fail(st.error());
    }
    return {};
}

Status TlsConn::waitRetry(short events, Op op, SteadyTime deadline, const CancelToken& token)
{
    SocketPump* pump = pump_.load();
    if (!pump)
        return waitIO(fd_.get(), events, deadline, token, closeFd_.get());
    const bool forRead = (events & POLLIN) != 0;
    // True when a read waits for input or a write for space. A read that gets POLLOUT has forRead
    // false but op Read, and takes the cross path below.
    if (forRead == (op == Op::Read)) {
        const int efd = forRead ? pump->readWakeFd() : pump->writeWakeFd();
        Status st = waitIO(efd, POLLIN, deadline, token, closeFd_.get());
        // Reset before the caller retries: a wake that arrives in between leaves the descriptor
        // readable and costs one extra pass instead of being lost.
        if (st)
            SocketPump::drainWake(efd);
        return st;
    }
    // A read that must write first (or a write that must read) would wait on the other side's
    // wake descriptor, which only that side resets: it waits on one the pump keeps for it.
    const auto wake = forRead ? SocketPump::Wake::Read : SocketPump::Wake::Write;
    const int efd = pump->beginCrossWait(wake);
    // Success without waiting makes the caller repeat its SSL call at once.
    if (efd < 0)
        return {};
    Status st = waitIO(efd, POLLIN, deadline, token, closeFd_.get());
    pump->endCrossWait(wake);
    return st;
}

Status TlsConn::startPump(size_t bufferSize)
{
    // Holding mu_ keeps SSL calls out while the BIO is exchanged. A second call changes nothing
    // and reports success.
    std::lock_guard lock(mu_);
    if (pump_.load())
        return {};
    auto pump = SocketPump::create(fd_.get(), closeFd_.get(), bufferSize);
    if (!pump)
        return fail(Error::fromErrno("eventfd", errno));
    BIO* bio = pump->newBio();
    if (!bio)
        return fail(opensslError("zelvipipe: tls"));
    // What the handshake's reads took in ahead stays buffered in the SSL object; the socket's
    // next bytes come after it, through the pump.
    SSL_set_bio(ssl_.get(), bio, bio);
    // Ownership is settled before the pointer is published; on the failures above, the old BIO
    // stays in use.
    pumpOwned_ = std::move(pump);
    pump_.store(pumpOwned_.get());
    return {};
}

void TlsConn::runSend()
{
    if (SocketPump* pump = pump_.load())
        pump->runSend();
}

void TlsConn::runReceive()
{
    if (SocketPump* pump = pump_.load())
        pump->runReceive();
}

Status TlsConn::flush()
{
    SocketPump* pump = pump_.load();
    if (!pump)
        return {};
    // Data from writeBefore() may be queued with the sending thread still asleep, so it is woken
    // first.
    pump->kick();
    for (;;) {
        if (closed_.load())
            return fail(errClosed());
        int err = 0;
        if (pump->flushed(err))
            return {};
        if (err != 0)
            return fail(Error::fromErrno("write", err));
        // This is the descriptor that blocked writes wait on and reset, so flush belongs on the
        // writing thread.
        if (auto st = waitIO(pump->writeWakeFd(), POLLIN, deadlineOf(writeDeadline_), token_, closeFd_.get()); !st)
            return st;
        SocketPump::drainWake(pump->writeWakeFd());
    }
}

void TlsConn::close()
{
    // The exchange lets one caller do the work. closed_ is set before the signal, so a woken
    // thread finds it true.
    if (closed_.exchange(true))
        return;
    signalEventFd(closeFd_.get());
    // Records already queued for the sending thread go to the kernel if they fit without
    // waiting, as they would have had they been written directly.
    if (SocketPump* pump = pump_.load())
        pump->flushOnClose();
    // The peer sees the end at once; the descriptor itself stays ours until destruction, so a
    // thread still polling it can never meet a reused number.
    ::shutdown(fd_.get(), SHUT_RDWR);
}

void TlsConn::shutdownWrite()
{
    if (closed_.load())
        return;
    // Records may still be queued, so the pump ends the stream once they are out; shutting down
    // here would cut them off.
    if (SocketPump* pump = pump_.load())
        pump->shutdownWriteAfterDrain();
    else
        ::shutdown(fd_.get(), SHUT_WR);
}

TlsState TlsConn::connectionState() const
{
    TlsState st;
    std::lock_guard lock(mu_);
    X509* leaf = SSL_get0_peer_certificate(ssl_.get());
    auto add = [&](X509* c) {
        if (Bytes der = derOf(c); !der.empty())
            st.PeerCertificates.push_back(std::move(der));
    };
    if (leaf)
        add(leaf);
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get())) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* c = sk_X509_value(chain, i);
            // On a client OpenSSL's chain includes the peer's own certificate, on a server it does
            // not; comparing by content keeps it from being listed twice.
            if (!leaf || X509_cmp(c, leaf) != 0)
                add(c);
        }
    }
    return st;
}

} // namespace zelvipipe
