// A TLS connection whose socket I/O runs on threads of its own (TlsConn::startPump): the bytes
// arrive whole and in order whatever the sizes of writes, reads, records and socket buffers, a
// connection on either side may be pumped while the other is not, and every wait still ends:
// at a deadline when the peer stops reading, at close, and at the end of the stream.
#include "test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>

using namespace zelvipipe;
using namespace zelvitest;
using namespace std::chrono;

namespace {

// One side of a loopback TLS pair, optionally pumped, with the pump's threads joined at the end.
class Side {
public:
    Side(std::unique_ptr<TlsConn> conn, size_t pumpBuffer)
        : conn_(std::move(conn))
    {
        if (pumpBuffer == 0)
            return;
        EXPECT_TRUE(conn_->startPump(pumpBuffer));
        sender_ = std::jthread([this] { conn_->runSend(); });
        receiver_ = std::jthread([this] { conn_->runReceive(); });
    }
    ~Side() { stop(); }
    // Closes the connection and waits for the pump's threads.
    void stop()
    {
        conn_->close();
        if (sender_.joinable())
            sender_.join();
        if (receiver_.joinable())
            receiver_.join();
    }
    TlsConn& operator*() { return *conn_; }
    TlsConn* operator->() { return conn_.get(); }

private:
    std::unique_ptr<TlsConn> conn_;
    std::jthread sender_;
    std::jthread receiver_;
};

struct Pair {
    std::unique_ptr<Side> client;
    std::unique_ptr<Side> server;
};

// pumpBuffer 0: that side reads and writes the socket itself. sndbuf > 0 shrinks the client's
// socket send buffer, so that the kernel takes writes in small parts.
Pair connectedPair(size_t clientPump, size_t serverPump, int sndbuf = 0)
{
    auto a = freshIdentity();
    auto b = freshIdentity();
    auto hs = handshakePair(a->ClientTLSConfig(), b->ServerTLSConfig(), milliseconds(3000), [&](int fd) {
        if (sndbuf > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    });
    EXPECT_TRUE(hs.client) << hs.client.error().message();
    EXPECT_TRUE(hs.server) << hs.server.error().message();
    return { std::make_unique<Side>(std::move(hs.clientConn), clientPump),
        std::make_unique<Side>(std::move(hs.serverConn), serverPump) };
}

Bytes pattern(size_t n)
{
    Bytes b(n);
    std::uint32_t x = 0x9e3779b9;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint8_t>(x);
    }
    return b;
}

// Reads exactly n bytes in reads of at most `step`.
Result<Bytes> readAll(TlsConn& c, size_t n, size_t step)
{
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
        auto r = c.read(std::span(out.data() + got, std::min(step, n - got)));
        if (!r)
            return fail(r.error());
        got += *r;
    }
    return out;
}

} // namespace

TEST(TlsPump, BytesArriveWholeAndInOrder)
{
    struct Case {
        const char* name;
        size_t clientPump; // 0: not pumped
        size_t serverPump;
        int sndbuf;
        size_t readStep;
    };
    // Buffers smaller than one record make the SSL object write records in parts; a small send
    // buffer makes the kernel take the pump's writes in parts.
    const Case cases[] = {
        { "both pumped", SocketPump::kDefaultBuffer, SocketPump::kDefaultBuffer, 0, 65536 },
        { "writer pumped, reader direct", SocketPump::kDefaultBuffer, 0, 0, 4096 },
        { "writer direct, reader pumped", 0, SocketPump::kDefaultBuffer, 0, 100000 },
        { "buffers smaller than a record", 1000, 777, 0, 333 },
        { "small socket send buffer", 5000, SocketPump::kDefaultBuffer, 4096, 65536 },
    };
    // Writes of awkward sizes, one larger than any buffer.
    const size_t writes[] = { 1, 17, 16384, 16385, 300000, 65536, 3, 1 << 20 };
    size_t total = 0;
    for (size_t w : writes)
        total += w;
    const Bytes data = pattern(total);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = connectedPair(c.clientPump, c.serverPump, c.sndbuf);
        (*p.client)->setWriteDeadline(steady_clock::now() + seconds(20));
        (*p.server)->setReadDeadline(steady_clock::now() + seconds(20));
        std::jthread writer([&] {
            size_t off = 0;
            for (size_t w : writes) {
                EXPECT_TRUE((*p.client)->write(ByteView(data.data() + off, w)));
                off += w;
            }
            (*p.client)->shutdownWrite();
        });
        auto got = readAll(**p.server, total, c.readStep);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_TRUE(*got == data);
        // After everything, the end of the stream (sent only once the queue had drained).
        std::uint8_t one;
        auto end = (*p.server)->read(std::span(&one, 1));
        ASSERT_FALSE(end);
        EXPECT_TRUE(end.error().is(errEndOfStream())) << end.error().message();
    }
}

TEST(TlsPump, WritesBothWaysAtOnce)
{
    auto p = connectedPair(SocketPump::kDefaultBuffer, SocketPump::kDefaultBuffer);
    const Bytes data = pattern(4 << 20);
    for (auto* s : { p.client.get(), p.server.get() })
        (**s).setDeadline(steady_clock::now() + seconds(20));
    // Each side writes while the other writes too: neither may wait for the other to read.
    std::jthread clientWrites([&] { EXPECT_TRUE((*p.client)->write(data)); });
    std::jthread serverWrites([&] { EXPECT_TRUE((*p.server)->write(data)); });
    auto atServer = readAll(**p.server, data.size(), 65536);
    auto atClient = readAll(**p.client, data.size(), 65536);
    ASSERT_TRUE(atServer && atClient);
    EXPECT_TRUE(*atServer == data);
    EXPECT_TRUE(*atClient == data);
}

TEST(TlsPump, APeerThatStopsReadingTimesTheWriterOutWithBoundedQueues)
{
    auto p = connectedPair(SocketPump::kDefaultBuffer, SocketPump::kDefaultBuffer);
    const Bytes chunk = pattern(65536);
    (*p.client)->setWriteDeadline(steady_clock::now() + milliseconds(500));
    const auto start = steady_clock::now();
    size_t written = 0;
    Status st;
    // The server never reads: its pump fills its two buffers and stops, the kernel's buffers
    // fill, then the client's pump, then the writer waits until its deadline.
    for (int i = 0; i < 4096 && (st = (*p.client)->write(chunk)); ++i)
        written += chunk.size();
    ASSERT_FALSE(st) << "a peer that reads nothing took " << written << " bytes";
    EXPECT_TRUE(st.error().is(errIOTimeout())) << st.error().message();
    EXPECT_LT(steady_clock::now() - start, seconds(5));
    EXPECT_LT(written, size_t { 64 } << 20) << "what is held for a stalled peer stays bounded";
}

TEST(TlsPump, CloseEndsBlockedReadsWritesAndThePumpsPromptly)
{
    auto p = connectedPair(SocketPump::kDefaultBuffer, SocketPump::kDefaultBuffer);
    const Bytes chunk = pattern(65536);
    Status writeResult;
    Result<size_t> readResult = fail("not run");
    std::jthread writer([&] {
        while ((writeResult = (*p.client)->write(chunk))) { }
    });
    std::jthread reader([&] {
        std::uint8_t b[16];
        readResult = (*p.client)->read(b);
    });
    std::this_thread::sleep_for(milliseconds(200)); // the writer is now waiting for space
    const auto start = steady_clock::now();
    p.client->stop(); // closes and joins the pump's threads
    writer.join();
    reader.join();
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    ASSERT_FALSE(writeResult);
    EXPECT_TRUE(writeResult.error().is(errClosed())) << writeResult.error().message();
    ASSERT_FALSE(readResult);
    EXPECT_TRUE(readResult.error().is(errClosed())) << readResult.error().message();
    // The peer sees the end of the connection rather than waiting for more.
    (*p.server)->setReadDeadline(steady_clock::now() + seconds(5));
    Bytes sink(1 << 20);
    Result<size_t> r = fail("not run");
    for (int i = 0; i < 10000 && (r = (*p.server)->read(sink)); ++i) { }
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().is(errIOTimeout())) << r.error().message();
}

TEST(TlsPump, FlushWaitsUntilTheSendingThreadHasHandedTheWriteOn)
{
    auto p = connectedPair(0, SocketPump::kDefaultBuffer);
    TlsConn& c = **p.client;
    ASSERT_TRUE(c.startPump());
    const Bytes text = pattern(300);
    c.setWriteDeadline(steady_clock::now() + milliseconds(200));
    ASSERT_TRUE(c.write(ByteView(text.data(), 100))) << "a write only queues its records";
    // No sending thread yet: the records are still queued, and the flush waits for them.
    auto st = c.flush();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(errIOTimeout())) << st.error().message();
    std::jthread sender([&] { c.runSend(); });
    c.setWriteDeadline(steady_clock::now() + seconds(2));
    EXPECT_TRUE(c.flush());
    // The sending thread now sleeps. The first of two writes does not wake it; a flush must.
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(c.writeBefore(ByteView(text.data() + 100, 200)));
    EXPECT_TRUE(c.flush());
    (*p.server)->setReadDeadline(steady_clock::now() + seconds(5));
    auto got = readAll(**p.server, text.size(), 4096);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == text);
    c.close();
}

TEST(TlsPump, ASideWaitingOnTheOtherSidesWakeIsWokenAlthoughThatSideResetsIt)
{
    // A read that must write first waits for room as the writer does, a write that must read
    // first for data as the reader does; the side the wake is for takes (resets) it meanwhile.
    for (auto wake : { SocketPump::Wake::Write, SocketPump::Wake::Read }) {
        const bool forWrite = wake == SocketPump::Wake::Write;
        SCOPED_TRACE(forWrite ? "waiting for room" : "waiting for data");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
        UniqueFd mine(sv[0]);
        UniqueFd peer(sv[1]);
        UniqueFd closeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        auto pump = SocketPump::create(mine.get(), closeFd.get(), 4096);
        ASSERT_TRUE(pump);
        BIO* bio = pump->newBio();
        ASSERT_TRUE(bio);
        const Bytes data = pattern(4096);
        if (forWrite) {
            // No sending thread yet: the buffer being filled fills up.
            int put = 0;
            for (int i = 0; i < 4 && (put = BIO_write(bio, data.data(), static_cast<int>(data.size()))) > 0; ++i) { }
            ASSERT_LT(put, 0);
            ASSERT_TRUE(BIO_should_retry(bio));
        } else {
            std::uint8_t b = 0;
            ASSERT_LT(BIO_read(bio, &b, 1), 0);
            ASSERT_TRUE(BIO_should_retry(bio));
        }
        const int crossFd = pump->beginCrossWait(wake);
        ASSERT_GE(crossFd, 0) << "nothing has changed yet";
        // The side the wake is for waits on it and takes it.
        const int ownFd = forWrite ? pump->writeWakeFd() : pump->readWakeFd();
        std::jthread own([&] {
            pollfd p { ownFd, POLLIN, 0 };
            if (::poll(&p, 1, 10000) == 1)
                SocketPump::drainWake(ownFd);
        });
        std::jthread sender([&] { pump->runSend(); });
        std::jthread receiver([&] { pump->runReceive(); });
        // Ends both loops on every way out of this case, before the threads are joined.
        struct Stop {
            int fd;
            ~Stop() { signalEventFd(fd); }
        } stop { closeFd.get() };
        if (!forWrite) {
            ASSERT_EQ(::write(peer.get(), data.data(), 100), 100);
        }
        pollfd p { crossFd, POLLIN, 0 };
        EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the waiting side was not woken";
        pump->endCrossWait(wake);
        own.join();
        // Now the BIO can be retried, and a new wait finds that at once.
        EXPECT_EQ(pump->beginCrossWait(wake), -1);
        if (forWrite) {
            EXPECT_GT(BIO_write(bio, data.data(), 1), 0);
        } else {
            Bytes got(100);
            EXPECT_EQ(BIO_read(bio, got.data(), 100), 100);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        }
        BIO_free(bio);
    }
}

TEST(TlsPump, AConnectionResetSurfacesAsItDoesWithoutThePump)
{
    // Each operation meets a peer that resets the connection, on a pumped connection and on one
    // that uses the socket itself; both report the same.
    enum class Op { Read, Write };
    const auto outcome = [](Op op, size_t pump) -> std::string {
        auto a = freshIdentity();
        auto b = freshIdentity();
        auto hs = handshakePair(a->ClientTLSConfig(), b->ServerTLSConfig(), milliseconds(3000), [&](int fd) {
            // With a linger time of zero, closing the socket resets the connection.
            const linger now { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        });
        if (!hs.client || !hs.server)
            return "no handshake";
        Side side(std::move(hs.serverConn), pump);
        side->setDeadline(steady_clock::now() + seconds(10));
        hs.clientConn.reset(); // closes the socket without shutting it down first
        if (op == Op::Read) {
            std::uint8_t buf[64];
            auto r = side->read(buf);
            return r ? "read " + std::to_string(*r) + " bytes" : r.error().message();
        }
        const Bytes chunk = pattern(65536);
        Status st;
        for (int i = 0; i < 1000 && (st = side->write(chunk)); ++i)
            std::this_thread::sleep_for(milliseconds(1));
        return st ? "every write succeeded" : st.error().message();
    };
    for (Op op : { Op::Read, Op::Write }) {
        SCOPED_TRACE(op == Op::Read ? "reading" : "writing");
        const std::string direct = outcome(op, 0);
        EXPECT_NE(direct.find("Connection reset by peer"), std::string::npos) << direct;
        EXPECT_EQ(outcome(op, SocketPump::kDefaultBuffer), direct);
    }
}
