#include "socket_pump.h"

#include "io_wait.h"
#include "socket_bio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvipipe {

namespace {

SocketPump* pumpOf(BIO* b)
{
    return static_cast<SocketPump*>(BIO_get_data(b));
}

} // namespace

SocketPump::SocketPump(int fd, int closeFd, size_t bufferSize)
    : fd_(fd)
    , closeFd_(closeFd)
    , cap_(bufferSize)
{
}

SocketPump::~SocketPump() = default;

std::unique_ptr<SocketPump> SocketPump::create(int fd, int closeFd, size_t bufferSize)
{
    std::unique_ptr<SocketPump> p(new SocketPump(fd, closeFd, std::max<size_t>(bufferSize, 1)));
    for (UniqueFd* e : { &p->readWake_, &p->writeWake_, &p->inSpace_, &p->outData_, &p->readCross_.fd,
             &p->writeCross_.fd, &p->inGone_ }) {
        e->reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!e->valid())
            return nullptr;
    }
    for (Buffer* b : { &p->ready_, &p->landing_, &p->sending_, &p->fill_ })
        b->data = std::make_unique_for_overwrite<std::uint8_t[]>(p->cap_);
    return p;
}

void SocketPump::drainWake(int efd)
{
    std::uint64_t v = 0;
    [[maybe_unused]] auto n = ::read(efd, &v, sizeof v);
}

bool SocketPump::wait(int a, short aEvents, int b)
{
    for (;;) {
        pollfd fds[3] = { { closeFd_, POLLIN, 0 }, { a, aEvents, 0 }, { b, POLLIN, 0 } };
        const int r = ::poll(fds, b >= 0 ? 3 : 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || fds[0].revents != 0)
            return false;
        if (b >= 0 && fds[2].revents != 0)
            drainWake(b);
        if (a != fd_ && fds[1].revents != 0)
            drainWake(a);
        return true;
    }
}

void SocketPump::endDirection(std::mutex& mu, bool& ended, int& errSlot, bool& starved, int err)
{
    {
        std::lock_guard lock(mu);
        ended = true;
        errSlot = err;
        starved = false;
    }
    signalRead();
    signalWrite();
}

// ---- waking the SSL object's sides ----------------------------------------------------------

void SocketPump::signalRead()
{
    signalEventFd(readWake_.get());
    // A cross waiter counts itself before it looks at the buffers under their lock, and the
    // state that leads here changed under that lock: it either saw the change or is counted.
    if (readCross_.waiting.load() > 0)
        signalEventFd(readCross_.fd.get());
}

void SocketPump::signalWrite()
{
    signalEventFd(writeWake_.get());
    if (writeCross_.waiting.load() > 0)
        signalEventFd(writeCross_.fd.get());
}

int SocketPump::beginCrossWait(Wake wake)
{
    CrossWake& cross = wake == Wake::Read ? readCross_ : writeCross_;
    drainWake(cross.fd.get());
    cross.waiting.fetch_add(1);
    // As read() and write() do when they ask for a retry: the side that makes room or data
    // signals once it has, because it finds the starved mark set.
    bool ready = false;
    int nudge = -1;
    if (wake == Wake::Read) {
        std::lock_guard lock(inMu_);
        ready = ready_.off < ready_.size || inEnded_;
        if (!ready) {
            readerStarved_ = true;
            if (swapPending_)
                nudge = inSpace_.get();
        }
    } else {
        std::lock_guard lock(outMu_);
        ready = fill_.size < cap_ || outErr_ != 0 || outDone_;
        if (!ready) {
            writerStarved_ = true;
            if (std::exchange(senderIdle_, false))
                nudge = outData_.get();
        }
    }
    if (nudge >= 0)
        signalEventFd(nudge);
    if (ready) {
        cross.waiting.fetch_sub(1);
        return -1;
    }
    return cross.fd.get();
}

void SocketPump::endCrossWait(Wake wake)
{
    (wake == Wake::Read ? readCross_ : writeCross_).waiting.fetch_sub(1);
}

// ---- incoming -------------------------------------------------------------------------------

void SocketPump::handOverReceived()
{
    bool wakeReader = false;
    {
        std::lock_guard lock(inMu_);
        if (ready_.off < ready_.size) {
            swapPending_ = true;
            return;
        }
        std::swap(ready_, landing_);
        ready_.off = 0;
        landing_.size = 0;
        landing_.off = 0;
        swapPending_ = false;
        wakeReader = std::exchange(readerStarved_, false);
    }
    if (wakeReader)
        signalRead();
}

void SocketPump::runReceive()
{
    // However this loop ends, a sender waiting for its news (causeOfBrokenPipe) waits no more.
    struct Gone {
        int efd;
        ~Gone() { signalEventFd(efd); }
    } gone { inGone_.get() };
    bool ended = false;
    int err = 0;
    for (;;) {
        if (landing_.size > 0)
            handOverReceived();
        if (ended && landing_.size == 0) {
            endDirection(inMu_, inEnded_, inErr_, readerStarved_, err);
            return;
        }
        if (ended || landing_.size == cap_) {
            // Full (or finished): wait until the reader has taken its buffer.
            if (!wait(inSpace_.get(), POLLIN, -1))
                return;
            continue;
        }
        const ssize_t n = ::recv(fd_, landing_.data.get() + landing_.size, cap_ - landing_.size, MSG_DONTWAIT);
        if (n > 0) {
            landing_.size += static_cast<size_t>(n);
        } else if (n == 0) {
            ended = true;
            signalEventFd(inGone_.get());
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Data still held back here must not wait for the socket: the reader's buffer being
            // emptied wakes this wait too.
            if (!wait(fd_, POLLIN, landing_.size > 0 ? inSpace_.get() : -1))
                return;
        } else if (errno != EINTR) {
            ended = true;
            err = errno;
            // Told at once: the end of this direction may wait for the reader, the sender not.
            receiveError_.store(err);
            signalEventFd(inGone_.get());
        }
    }
}

int SocketPump::read(std::uint8_t* out, size_t len)
{
    bool wakeReceiver = false;
    int got = 0;
    {
        std::lock_guard lock(inMu_);
        const size_t avail = ready_.size - ready_.off;
        if (avail > 0) {
            const size_t k = std::min(avail, len);
            std::memcpy(out, ready_.data.get() + ready_.off, k);
            ready_.off += k;
            wakeReceiver = ready_.off == ready_.size && swapPending_;
            got = static_cast<int>(k);
        } else if (inEnded_) {
            if (inErr_ != 0) {
                errno = inErr_;
                return -1;
            }
            return 0;
        } else {
            readerStarved_ = true;
            wakeReceiver = swapPending_;
            got = kRetry;
        }
    }
    if (wakeReceiver)
        signalEventFd(inSpace_.get());
    return got;
}

// ---- outgoing -------------------------------------------------------------------------------

int SocketPump::write(const std::uint8_t* in, size_t len)
{
    bool wakeSender = false;
    int put = 0;
    {
        std::lock_guard lock(outMu_);
        if (outErr_ != 0 || outDone_) {
            errno = outErr_ != 0 ? outErr_ : EPIPE;
            return -1;
        }
        const size_t space = cap_ - fill_.size;
        if (space == 0) {
            writerStarved_ = true;
            wakeSender = std::exchange(senderIdle_, false);
            put = kRetry;
        } else {
            // The sending thread is woken by kick() once the caller's write is queued whole
            // (or here when the buffer is full), not for every record of it.
            const size_t k = std::min(space, len);
            std::memcpy(fill_.data.get() + fill_.size, in, k);
            fill_.size += k;
            put = static_cast<int>(k);
        }
    }
    if (wakeSender)
        signalEventFd(outData_.get());
    return put;
}

void SocketPump::runSend()
{
    for (;;) {
        bool wakeWriter = false;
        bool shut = false;
        bool idle = false;
        {
            std::lock_guard send(sendMu_);
            if (sending_.off == sending_.size) {
                std::lock_guard lock(outMu_);
                if (outDone_)
                    return;
                if (fill_.size > 0) {
                    std::swap(sending_, fill_);
                    sending_.off = 0;
                    fill_.size = 0;
                    fill_.off = 0;
                    wakeWriter = std::exchange(writerStarved_, false);
                } else {
                    // Everything is with the kernel: a flush waiting for that may go on.
                    wakeWriter = std::exchange(writerStarved_, false);
                    if (shutAfterDrain_) {
                        outDone_ = true;
                        shut = true;
                    } else {
                        senderIdle_ = true;
                        idle = true;
                    }
                }
            }
        }
        if (wakeWriter)
            signalWrite();
        if (shut) {
            ::shutdown(fd_, SHUT_WR);
            return;
        }
        if (idle) {
            if (!wait(outData_.get(), POLLIN, -1))
                return;
            continue;
        }
        ssize_t n;
        {
            std::lock_guard send(sendMu_);
            n = ::send(
                fd_, sending_.data.get() + sending_.off, sending_.size - sending_.off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sending_.off += static_cast<size_t>(n);
        }
        if (n >= 0)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait(fd_, POLLOUT, -1))
                return;
        } else if (errno != EINTR) {
            const int err = errno;
            endDirection(outMu_, outDone_, outErr_, writerStarved_, err == EPIPE ? causeOfBrokenPipe() : err);
            return;
        }
    }
}

int SocketPump::causeOfBrokenPipe()
{
    // A reset of the connection is told to whichever of the two threads asks the socket first;
    // the other meets only its consequence, a pipe that is broken for writing. The sender reports
    // the cause, as a connection whose one thread uses the socket alone would: the receiving
    // thread has it or is about to, since it took it from the socket before this send failed.
    constexpr int kWaitMs = 2000; // for a receiving thread that is never run
    pollfd fds[2] = { { closeFd_, POLLIN, 0 }, { inGone_.get(), POLLIN, 0 } };
    for (int i = 0; i < 8 && receiveError_.load() == 0; ++i) {
        const int r = ::poll(fds, 2, kWaitMs);
        if (!(r < 0 && errno == EINTR))
            break;
    }
    const int err = receiveError_.load();
    return err != 0 ? err : EPIPE;
}

void SocketPump::kick()
{
    bool wakeSender = false;
    {
        std::lock_guard lock(outMu_);
        if (fill_.size > 0)
            wakeSender = std::exchange(senderIdle_, false);
    }
    if (wakeSender)
        signalEventFd(outData_.get());
}

bool SocketPump::flushed(int& err)
{
    std::lock_guard send(sendMu_);
    std::lock_guard lock(outMu_);
    err = outErr_;
    if (err != 0)
        return false;
    if (sending_.off == sending_.size && fill_.size == 0)
        return true;
    writerStarved_ = true;
    return false;
}

void SocketPump::shutdownWriteAfterDrain()
{
    bool wakeSender = false;
    {
        std::lock_guard lock(outMu_);
        if (outDone_)
            return;
        shutAfterDrain_ = true;
        wakeSender = std::exchange(senderIdle_, false);
    }
    if (wakeSender)
        signalEventFd(outData_.get());
}

void SocketPump::flushOnClose()
{
    std::lock_guard send(sendMu_);
    std::lock_guard lock(outMu_);
    if (outDone_)
        return;
    outDone_ = true;
    for (Buffer* b : { &sending_, &fill_ }) {
        while (b->off < b->size) {
            const ssize_t n = ::send(fd_, b->data.get() + b->off, b->size - b->off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return;
            b->off += static_cast<size_t>(n);
        }
    }
}

// ---- the BIO --------------------------------------------------------------------------------

int SocketPump::bioRead(BIO* b, char* out, int len)
{
    BIO_clear_retry_flags(b);
    if (len <= 0)
        return 0;
    const int n = pumpOf(b)->read(reinterpret_cast<std::uint8_t*>(out), static_cast<size_t>(len));
    if (n == kRetry) {
        BIO_set_retry_read(b);
        return -1;
    }
    return n;
}

int SocketPump::bioWrite(BIO* b, const char* in, int len)
{
    BIO_clear_retry_flags(b);
    if (len <= 0)
        return 0;
    const int n = pumpOf(b)->write(reinterpret_cast<const std::uint8_t*>(in), static_cast<size_t>(len));
    if (n == kRetry) {
        BIO_set_retry_write(b);
        return -1;
    }
    return n;
}

BIO* SocketPump::newBio()
{
    static BIO_METHOD* method = newSourceSinkMethod("zelvi socket pump", bioRead, bioWrite);
    BIO* b = BIO_new(method);
    if (b)
        BIO_set_data(b, this);
    return b;
}

} // namespace zelvipipe
