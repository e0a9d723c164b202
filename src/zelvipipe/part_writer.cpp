// The part file of one received file: hashed while written, moved into place only when complete
// and verified, and deleted on every other way out.
#include "filestore.h"

#include "chunk_buffers.h"
#include "fs_util.h"
#include "store_fs.h"
#include "text.h"
#include "writer_pool.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

namespace {

// A clash with an existing part name needs 32 random bits to repeat; a few tries are plenty.
constexpr int kPartNameTries = 8;

} // namespace

struct partWriter::Io {
    // Not owned: the writer holds the pool, and a turn runs on it. A task of a pool must never
    // hold it, or the last reference could go on one of its own threads, which cannot join
    // themselves.
    WriterPool* pool { nullptr };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Bytes> queue;
    bool scheduled { false }; // a turn is posted or running
    bool running { false }; // a turn is using the writer right now
    bool pendingCreate { false }; // the part file is still to be made, by the first turn
    bool stopping { false };
    std::optional<Error> error;
};

std::optional<Error> partWriter::createPart()
{
    if (auto made = makeDirectories(parentFolder(finalPath_), 0755); !made)
        return made.error();
    // O_EXCL rather than truncating: a file that happens to carry the part name is someone's
    // data, and O_EXCL also refuses to follow a symbolic link planted at that name.
    std::string path;
    for (int attempt = 0; attempt < kPartNameTries; ++attempt) {
        path = concat(finalPath_, ".part.", RandomHex(4));
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            tmpPath_ = std::move(path);
            // Held until the file is closed: a part file nobody holds locked is one whose
            // receiver died, which RemoveStalePartFiles may delete.
            ::flock(fd_, LOCK_EX | LOCK_NB);
            return std::nullopt;
        }
        if (errno != EEXIST)
            break;
    }
    // tmpPath_ stays empty: the name is not ours, and the destructor must not delete it.
    return Error::fromErrno(concat("open ", path), errno);
}

Result<std::unique_ptr<partWriter>> openPartWriter(
    const std::string& destination, std::int64_t expectedSize, std::shared_ptr<WriterPool> pool, PartOpen when)
{
    std::unique_ptr<partWriter> w(new partWriter());
    w->finalPath_ = destination;
    w->expected_ = expectedSize;
    if (pool) {
        w->io_ = std::make_shared<partWriter::Io>();
        w->io_->pool = pool.get();
        w->pool_ = std::move(pool);
    }
    if (w->io_ && when == PartOpen::OnPool) {
        std::lock_guard lock(w->io_->mu);
        w->io_->pendingCreate = true;
        w->schedule();
        return w;
    }
    if (auto e = w->createPart())
        return fail(*e);
    return w;
}

partWriter::~partWriter()
{
    Abort();
}

std::optional<Error> partWriter::writeOut(const Bytes& chunk)
{
    size_t done = 0;
    while (done < chunk.size()) {
        ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno(concat("write ", tmpPath_), errno);
        }
        done += static_cast<size_t>(n);
    }
    hasher_.update(chunk);
    flushedUpTo_ += static_cast<std::int64_t>(chunk.size());
    // Start writing back what has piled up, so that the flush at commit finds little left to do
    // instead of the whole file; on file systems without it this is a no-op.
    if (flushedUpTo_ - writebackFrom_ >= kWritebackStep) {
        ::sync_file_range(fd_, writebackFrom_, flushedUpTo_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = flushedUpTo_;
    }
    return std::nullopt;
}

Status partWriter::WriteChunk(Bytes chunk)
{
    if (!io_ && fd_ < 0)
        return fail(Error::fromErrno(concat("write ", tmpPath_), EBADF));
    auto size = static_cast<std::int64_t>(chunk.size());
    if (expected_ >= 0 && size > expected_ - written_)
        return fail("zelvipipe: stream exceeded declared size");
    if (!io_) {
        if (syncError_)
            return fail(*syncError_);
        if ((syncError_ = writeOut(chunk)))
            return fail(*syncError_);
        written_ += size;
        return {};
    }
    std::unique_lock lock(io_->mu);
    io_->cv.wait(lock, [&] { return io_->queue.size() < kQueuedChunks || io_->error; });
    if (io_->error)
        return fail(*io_->error);
    if (io_->stopping)
        return fail(Error::fromErrno(concat("write ", tmpPath_), EBADF));
    io_->queue.push_back(std::move(chunk));
    written_ += size;
    schedule();
    if (!io_->scheduled) {
        // The pool has been shut down: the rest is written here, and the buffers go back as
        // a pool turn gives them back.
        std::deque<Bytes> left;
        left.swap(io_->queue);
        lock.unlock();
        std::optional<Error> failure;
        for (auto& c : left) {
            if (!failure)
                failure = writeOut(c);
            chunk_buffers::give(std::move(c));
        }
        if (failure) {
            std::lock_guard again(io_->mu);
            io_->error = failure;
            return fail(*failure);
        }
    }
    return {};
}

void partWriter::schedule()
{
    // Under io_->mu. Without a pool thread the file is made here, and the chunks follow it.
    if (io_->scheduled)
        return;
    io_->scheduled = true;
    auto io = io_;
    if (io_->pool->post([this, io] { poolTurn(this, io); }))
        return;
    io_->scheduled = false;
    if (io_->pendingCreate) {
        io_->pendingCreate = false;
        if (auto e = createPart())
            io_->error = std::move(e);
    }
}

void partWriter::poolTurn(partWriter* self, const std::shared_ptr<Io>& io)
{
    // `self` is touched only while `running` is set under the lock: stopIo waits for it to clear
    // before the writer can go away, and a turn that starts after stopIo does nothing.
    std::unique_lock lock(io->mu);
    // Runs one step of file work with the lock released; a failure ends the file's queue.
    const auto unlocked = [&](auto&& step) {
        io->running = true;
        lock.unlock();
        auto failure = step();
        lock.lock();
        io->running = false;
        if (failure) {
            io->error = std::move(failure);
            io->queue.clear();
        }
        io->cv.notify_all();
    };
    if (io->pendingCreate && !io->stopping) {
        io->pendingCreate = false;
        unlocked([&] { return self->createPart(); });
    }
    for (size_t n = 0; n < kChunksPerTurn && !io->stopping && !io->error && !io->queue.empty(); ++n) {
        Bytes chunk = std::move(io->queue.front());
        io->queue.pop_front();
        unlocked([&] {
            auto failure = self->writeOut(chunk);
            chunk_buffers::give(std::move(chunk));
            return failure;
        });
    }
    if (!io->stopping && !io->error && !io->queue.empty()) {
        // Another turn later, so that other files get theirs meanwhile.
        if (io->pool->post([self, io] { poolTurn(self, io); }))
            return;
        io->error = Error("zelvipipe: part writer stopped");
        io->queue.clear();
    }
    io->scheduled = false;
    io->cv.notify_all();
}

std::optional<Error> partWriter::drain()
{
    if (!io_)
        return syncError_;
    std::unique_lock lock(io_->mu);
    io_->cv.wait(lock, [&] { return (io_->queue.empty() && !io_->scheduled) || io_->error; });
    io_->cv.wait(lock, [&] { return !io_->running; });
    return io_->error;
}

void partWriter::stopIo()
{
    if (!io_)
        return;
    std::unique_lock lock(io_->mu);
    io_->stopping = true;
    io_->queue.clear();
    io_->cv.notify_all();
    io_->cv.wait(lock, [&] { return !io_->running; });
}

Status partWriter::Prepare(ByteView expectedDigest, const CommitAttributes& keep)
{
    if (!io_ && fd_ < 0)
        return fail(Error::fromErrno(concat("commit ", tmpPath_), EBADF));
    if (auto ioFailure = drain()) {
        Abort();
        return fail(*ioFailure);
    }
    stopIo();
    if (fd_ < 0)
        return fail(Error::fromErrno(concat("commit ", tmpPath_), EBADF));
    if (expected_ >= 0 && written_ != expected_) {
        Abort();
        return fail(concat("zelvipipe: truncated stream (", written_, " of ", expected_, " bytes)"));
    }
    if (expectedDigest.size() == 32) {
        Digest got = hasher_.digest();
        if (!std::equal(got.begin(), got.end(), expectedDigest.begin())) {
            Abort();
            return fail("zelvipipe: SHA-256 checksum mismatch");
        }
    }
    // Only now that the pool has written every chunk: a later write would put the time of
    // receipt back. Best effort: the content is complete whether or not they can be set, and the
    // flush that follows makes them durable with it.
    if (keep.ModUnix > 0) {
        const timespec times[2] = { { 0, UTIME_NOW }, { static_cast<time_t>(keep.ModUnix), 0 } };
        ::futimens(fd_, times);
    }
    if (struct stat st {}; keep.Executable && ::fstat(fd_, &st) == 0) {
        // Execute for whoever the umask let read it; the write and special bits are never added.
        const mode_t readable = st.st_mode & 0444;
        ::fchmod(fd_, (st.st_mode | readable >> 2) & 0755);
    }
    prepared_ = true;
    return {};
}

Result<std::string> partWriter::Place(Flushed flushed)
{
    if (!prepared_ || fd_ < 0)
        return fail(Error::fromErrno(concat("commit ", tmpPath_), EBADF));
    if (flushed == Flushed::Own && ::fsync(fd_) != 0) {
        auto e = Error::fromErrno(concat("fsync ", tmpPath_), errno);
        Abort();
        return fail(e);
    }
    // After a flush of the whole file system its write-back is done; waiting on this file's pages
    // costs nothing then, and reports a write-back error of this file (since it was opened) that
    // the file system's flush does not tell apart from those of other files.
    if (flushed == Flushed::FileSystem
        && ::sync_file_range(
               fd_, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
            != 0) {
        auto e = Error::fromErrno(concat("write-back ", tmpPath_), errno);
        Abort();
        return fail(e);
    }
    // close(2) releases the descriptor even when it reports an error, so it is never retried.
    int rc = ::close(fd_);
    int closeErr = errno;
    fd_ = -1;
    if (rc != 0) {
        Abort();
        return fail(Error::fromErrno(concat("close ", tmpPath_), closeErr));
    }
    auto placed = moveIntoPlace(tmpPath_, finalPath_, PlaceMethod::RenameNoReplace);
    if (!placed) {
        Abort();
        return fail(placed.error());
    }
    committed_ = true;
    finalPath_ = *placed;
    return finalPath_;
}

Result<std::string> partWriter::Commit(ByteView expectedDigest, const CommitAttributes& keep, FolderFlush folder)
{
    if (auto ready = Prepare(expectedDigest, keep); !ready)
        return fail(ready.error());
    auto placed = Place(Flushed::Own);
    if (!placed || folder != FolderFlush::Now)
        return placed;
    // The name is not durable without its folder: the file is removed again, as when its own
    // flush fails.
    if (auto flushed = syncFolder(parentFolder(finalPath_)); !flushed) {
        ::unlink(finalPath_.c_str());
        return fail(flushed.error());
    }
    return placed;
}

void partWriter::Abort()
{
    // After a commit the part name is gone; deleting it again could only hit a stranger's file.
    stopIo();
    if (committed_ || tmpPath_.empty())
        return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ::unlink(tmpPath_.c_str());
}

} // namespace zelvipipe
