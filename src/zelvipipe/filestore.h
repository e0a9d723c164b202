// The receive file store: names from peers become safe relative paths below the receive folder,
// destinations get collision-free names, and content goes to a part file next to the destination
// that is hashed while written and moved into place only when complete and verified. Also two
// shared helpers: random hex names and content types from file names.
#pragma once

#include "bytes.h"
#include "errors.h"
#include "sha256.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvipipe {

// "a//./b" -> "a/b", "../../etc/passwd" -> "_/_/etc/passwd"; fails with "zelvipipe: empty file
// name" when nothing usable is left.
Result<std::string> SafeRelativePath(std::string_view name);

// One path segment with reserved and control characters replaced or dropped, trailing dots and
// spaces removed, at most 120 code points; "_" when nothing is left.
std::string cleanSegment(std::string_view segment);

struct PlannedDestination {
    std::string Path; // absolute
    std::string Relative; // relative to the folder, "/"-separated
};

// Plans where `name` is stored below `folder` (created 0755 when missing), taking the first
// free name of "photo.jpg", "photo (1).jpg", ... "photo (9999).jpg"; a folder of the name that
// exists as a file is taken the same way ("dir/file" as "dir (1)/file"). The name is only known
// to be free at the moment of the check; Commit does not replace a file that appeared there since.
Result<PlannedDestination> PlanDestination(std::string_view folder, std::string_view name);

// The relative name of a committed file: `plannedRelative` with its last element replaced by
// that of `committedPath` (Commit may pick another collision name in the same folder).
std::string committedRelative(std::string_view plannedRelative, std::string_view committedPath);

class WriterPool;

// When the part file is made: before openPartWriter returns, or (with a pool) by the pool's first
// turn for the file, so that the caller does not wait for the file system to find room for a new
// file. A failure to make it then shows at the next WriteChunk or at Commit.
enum class PartOpen { Now, OnPool };

// What a committed file gets besides its content.
struct CommitAttributes {
    std::int64_t ModUnix { 0 }; // above 0: its modification time; otherwise the time of receipt stays
    bool Executable { false }; // execute bits wherever it is readable: 0644 becomes 0755
};

// One file being received.
class partWriter {
public:
    partWriter(const partWriter&) = delete;
    partWriter& operator=(const partWriter&) = delete;
    ~partWriter(); // aborts when not committed

    // Fails with "zelvipipe: stream exceeded declared size" (nothing written) when the chunk
    // would pass the declared size, or with the system's error. With a writer pool the writing
    // and hashing happen on a pool thread, so that the caller (a session's reader) can go on
    // decrypting the next chunk meanwhile; a write error then shows at the next WriteChunk or
    // at Commit. At most a few chunks wait, so a slow disk holds the caller back. Without a
    // pool the chunk is written before WriteChunk returns.
    Status WriteChunk(Bytes chunk);
    Status WriteChunk(ByteView chunk) { return WriteChunk(Bytes(chunk.begin(), chunk.end())); }

    // Waits for every queued chunk to be written, checks size and (for a 32-byte digest)
    // SHA-256, gives the file the attributes `keep` asks for (on the calling thread, after the
    // last write, so that no write resets the time; best effort: the content is complete either
    // way), flushes content and attributes to stable storage and moves the part file into place
    // without replacing anything. When another file took the destination name meanwhile, the
    // next free collision name is used. Returns the absolute path the file was stored at
    // (finalPath() then gives it too). On failure no part file remains and nothing at the
    // destination is touched.
    // With FolderFlush::Now the folder is flushed after the rename; when that fails the file is
    // removed again and the error returned. With FolderFlush::ByCaller the folder is not flushed
    // here: the caller makes the rename durable (FolderSync, for several files at once) before
    // it tells anyone the file is stored.
    enum class FolderFlush { Now, ByCaller };
    Result<std::string> Commit(
        ByteView expectedDigest, const CommitAttributes& keep = {}, FolderFlush folder = FolderFlush::Now);

    // Commit in steps, for files whose flushes are shared (FolderSync): Prepare does what Commit
    // does up to the flush (waiting for the queued chunks, checking size and digest, setting the
    // attributes) and keeps the part file open; on failure no part file remains. Then either the
    // file itself is flushed (Flushed::Own), or its whole file system has been flushed since
    // Prepare returned (Flushed::FileSystem, e.g. syncfs(2) of fileSystemFd()) and only this
    // file's write-back errors are looked for; Place then closes the file and moves it into place
    // as Commit does, without flushing the folder. On failure no part file remains.
    enum class Flushed { Own, FileSystem };
    Status Prepare(ByteView expectedDigest, const CommitAttributes& keep = {});
    Result<std::string> Place(Flushed flushed);
    // The open part file after Prepare (-1 before or once closed): for a flush of its file system.
    int fileSystemFd() const { return prepared_ ? fd_ : -1; }

    // Closes and deletes the part file; errors are ignored; repeatable. After a successful
    // Commit it does nothing.
    void Abort();

    const std::string& finalPath() const { return finalPath_; }
    const std::string& tmpPath() const { return tmpPath_; }
    // Bytes accepted by WriteChunk so far.
    std::int64_t written() const { return written_; }

private:
    friend Result<std::unique_ptr<partWriter>> openPartWriter(
        const std::string& destination, std::int64_t expectedSize, std::shared_ptr<WriterPool> pool, PartOpen when);
    partWriter() = default;

    // Makes the folders and the part file and locks it.
    std::optional<Error> createPart();
    // Posts a turn unless one is posted (under the Io's lock).
    void schedule();

    // The chunks waiting for the pool, shared with the task that writes them.
    struct Io;

    // Writes and hashes one chunk on the calling thread.
    std::optional<Error> writeOut(const Bytes& chunk);
    // One turn on a pool thread: writes what is queued, a few chunks at most.
    static void poolTurn(partWriter* self, const std::shared_ptr<Io>& io);
    // Waits until every queued chunk is on disk (or failed); the first write error, if any.
    std::optional<Error> drain();
    void stopIo();

    static constexpr size_t kQueuedChunks = 8;
    static constexpr size_t kChunksPerTurn = 16;
    static constexpr std::int64_t kWritebackStep = 8 << 20;

    std::string finalPath_;
    std::string tmpPath_;
    int fd_ { -1 };
    Sha256 hasher_; // fed by whoever writes: the pool's task, or WriteChunk without a pool
    std::int64_t written_ { 0 };
    std::int64_t expected_ { -1 };
    bool committed_ { false };
    bool prepared_ { false }; // Prepare succeeded
    std::optional<Error> syncError_; // a write failure without a pool
    std::int64_t flushedUpTo_ { 0 }; // written to the file
    std::int64_t writebackFrom_ { 0 }; // start of what has not been handed to writeback yet
    std::shared_ptr<Io> io_; // with a pool only
    std::shared_ptr<WriterPool> pool_; // the pool io_ posts to, held here and not by io_
};

// Creates the destination's folders (0755) and the part file "<destination>.part.<8 hex>"
// (0644), never reusing an existing file of that name, and holds an exclusive flock on it until
// it is committed or aborted. A negative expected size means unknown length. Chunks are written
// on `pool` when given, else on the caller's thread; `when` says when the file is made.
Result<std::unique_ptr<partWriter>> openPartWriter(const std::string& destination, std::int64_t expectedSize,
    std::shared_ptr<WriterPool> pool = nullptr, PartOpen when = PartOpen::Now);

// 2n lower-case hex digits from n bytes of the cryptographic random source.
std::string RandomHex(size_t n);

// Content type from the extension: the built-in table, then the system's MIME database, then
// .md, .apk and .heic, else "application/octet-stream". Parameters (";...") are cut.
std::string GuessMIME(std::string_view path);

} // namespace zelvipipe
