// The hashing of one outgoing stream on a thread of its own: the sender's thread reads chunk
// after chunk from the source and hands them here, and this stage hashes each and queues it for
// the connection, in order. Reading and hashing a large file then take two cores instead of
// one, beside the session's writer that encrypts.
#pragma once

#include "bytes.h"
#include "errors.h"
#include "sha256.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace zelvipipe {

class HashStage {
public:
    // `queue` hands one hashed chunk on (it may wait); its first failure ends the stage.
    explicit HashStage(std::function<Status(Bytes)> queue);
    HashStage(const HashStage&) = delete;
    HashStage& operator=(const HashStage&) = delete;
    ~HashStage(); // finish()

    // Waits while a few chunks are waiting already; false once the stage has failed.
    bool push(Bytes chunk);
    // Waits until every chunk pushed has been hashed and queued: the digest of them all, or the
    // first failure of `queue`. Only once.
    Result<Digest> finish();
    // Bytes hashed and queued so far.
    std::int64_t queued() const { return queued_.load(); }

private:
    void run();

    static constexpr size_t kBatch = 4;
    static constexpr size_t kWaiting = 2 * kBatch;

    const std::function<Status(Bytes)> queue_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Bytes> waiting_;
    bool ended_ { false };
    std::optional<Error> error_;
    Sha256 hasher_;
    std::atomic<std::int64_t> queued_ { 0 };
    std::thread thread_;
};

} // namespace zelvipipe
