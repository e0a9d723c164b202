// Socket I/O of a TLS connection on threads of its own. The SSL object reads and writes through
// a BIO over two pairs of buffers instead of the socket: its records are appended to an outgoing
// buffer that a sending thread hands to the kernel in large writes, and a receiving thread fills
// an incoming buffer with large reads that the BIO gives to the SSL object. Encryption and the
// kernel's work for the socket then run on different cores.
//
// Each direction holds at most two buffers (one being filled, one being drained), so a peer that
// stops reading makes the writer wait for space, bounded by its own deadline, and a reader that
// stops makes the receiving thread stop reading the socket.
#pragma once

#include "cancel.h"
#include "unique_fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <openssl/bio.h>

namespace zelvipipe {

class SocketPump {
public:
    // Over the socket `fd` (non-blocking, not owned); `closeFd` (an eventfd, not owned) ends both
    // loops when it becomes readable. Null when an eventfd cannot be made.
    static std::unique_ptr<SocketPump> create(int fd, int closeFd, size_t bufferSize = kDefaultBuffer);
    ~SocketPump();
    SocketPump(const SocketPump&) = delete;
    SocketPump& operator=(const SocketPump&) = delete;

    static constexpr size_t kDefaultBuffer = 256 * 1024;

    // A BIO over the buffers (not owning the pump); null when out of memory. A read that finds no
    // data, and a write that finds no space, ask to be retried: wait for readWakeFd() and
    // writeWakeFd() respectively. Written records are sent after the next kick(). A socket error is reported with its
    // errno after the bytes received before it; the end of the stream reads as 0. A reset that the
    // receiving thread took from the socket fails writes with that reset too, not a broken pipe.
    BIO* newBio();

    // The loops of the two threads; each returns when closeFd is signalled, on a socket error, at
    // the end of the stream (receiving) or once the stream is shut down (sending).
    void runSend();
    void runReceive();

    // Readable when the SSL object may read again / write again (or the pump failed). Each is
    // reset only by the side it is for: the SSL object's reader resets readWakeFd(), its writer
    // writeWakeFd().
    int readWakeFd() const { return readWake_.get(); }
    int writeWakeFd() const { return writeWake_.get(); }
    // Resets a wake descriptor after a wait on it.
    static void drainWake(int efd);

    // For a side that waits on the other side's wake: a read whose SSL call must write first (the
    // answer to a key update) waits for Wake::Write, a write that must read first for
    // Wake::Read. It may not reset that descriptor, so it waits on one of its own, which the pump
    // signals along with the other side's for as long as it waits. beginCrossWait returns -1
    // when the BIO may be retried at once, otherwise the descriptor to wait for (readable);
    // endCrossWait follows each such wait. One side at a time waits for each wake.
    enum class Wake { Read, Write };
    int beginCrossWait(Wake wake);
    void endCrossWait(Wake wake);

    // Wakes the sending thread for what has been written since it last looked. Call after each
    // write of the SSL object (and after a read, which may have written too).
    void kick();
    // True when everything written has been handed to the kernel; otherwise the next hand-over
    // signals writeWakeFd(). `err` is set to the sending error, if any.
    bool flushed(int& err);
    // Shuts the socket down for writing once everything written has been sent.
    void shutdownWriteAfterDrain();
    // On close: tries once, without waiting, to hand what is still queued to the kernel, then
    // refuses further writes. Call after signalling closeFd.
    void flushOnClose();

private:
    SocketPump(int fd, int closeFd, size_t bufferSize);
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> data;
        size_t size = 0; // bytes held
        size_t off = 0; // bytes already taken (incoming) or sent (outgoing)
    };
    // read() and write() return this when the call is to be retried.
    static constexpr int kRetry = -2;
    static int bioRead(BIO* b, char* out, int len);
    static int bioWrite(BIO* b, const char* in, int len);
    int read(std::uint8_t* out, size_t len);
    int write(const std::uint8_t* in, size_t len);
    // Waits until one of `a` / `b` is ready for `aEvents` / POLLIN (b may be -1). False when
    // closeFd was signalled.
    bool wait(int a, short aEvents, int b);
    // Ends one direction under its lock (with `err`, 0 at the end of the stream) and wakes both
    // sides of the SSL object, since a read may wait for a write and a write for a read.
    void endDirection(std::mutex& mu, bool& ended, int& errSlot, bool& starved, int err);
    // Hands what the receiving thread has read to the reader when its buffer is empty.
    void handOverReceived();
    // The errno to report for a send that failed with EPIPE: the error the receiving thread took
    // from the socket (a reset), once it has told it, else EPIPE.
    int causeOfBrokenPipe();
    // Signal readWake_ / writeWake_, and the cross wake of the same kind while it is waited on.
    void signalRead();
    void signalWrite();

    const int fd_;
    const int closeFd_;
    const size_t cap_;
    UniqueFd readWake_; // for the SSL reader: data arrived, or the stream ended
    UniqueFd writeWake_; // for the SSL writer: space freed, everything sent, or a sending error
    UniqueFd inSpace_; // for the receiving thread: the reader's buffer was emptied
    UniqueFd outData_; // for the sending thread: something to send, or the shutdown asked
    // For the side that waits on the other one's wake (beginCrossWait), and whether it waits.
    struct CrossWake {
        UniqueFd fd;
        std::atomic<int> waiting { 0 };
    };
    CrossWake readCross_;
    CrossWake writeCross_;
    // Readable once the receiving thread has met the end of the stream or an error, or stopped;
    // and the error it met, if any.
    UniqueFd inGone_;
    std::atomic<int> receiveError_ { 0 };

    // Incoming: `ready_` is drained by the BIO, `landing_` filled by the receiving thread alone.
    std::mutex inMu_;
    Buffer ready_;
    Buffer landing_; // used by the receiving thread outside the lock; its size is the count
    bool swapPending_ = false; // landing_ holds data the reader has not been given
    bool readerStarved_ = false;
    bool inEnded_ = false;
    int inErr_ = 0;

    // Outgoing: `fill_` is appended to by the BIO, `sending_` sent by the sending thread. The
    // sending thread holds sendMu_ only around a send that does not wait, so that a close can
    // flush what is left in order.
    std::mutex sendMu_;
    Buffer sending_;
    std::mutex outMu_;
    Buffer fill_;
    bool senderIdle_ = false;
    bool writerStarved_ = false;
    bool shutAfterDrain_ = false;
    bool outDone_ = false;
    int outErr_ = 0;
};

} // namespace zelvipipe
