// Makes received files durable in groups. A file is acknowledged only once its content and its
// name survive a crash: its data flushed before it is renamed into place, and its folder flushed
// after the rename. A single thread does this for a group of files at a time, so that many small
// files share the flushes: the content of the whole group with one flush of its file system,
// then the renames, then one flush per folder, and only then what waited for them (the
// acknowledgements). While one group is flushed the next one gathers.
// Files that flush themselves (large ones, whose flush is mostly their own data) only share the
// folder flush: they are renamed by the caller and join a group through after().
// A failed folder flush fails every file placed in that folder by the group: each is removed
// again and reported with the error instead of being acknowledged.
#pragma once

#include "errors.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvipipe {

class partWriter;

class FolderSync {
public:
    // The flushes a group needs; tests count and fail them.
    struct Flushes {
        // Makes everything written to the file system of the open file `fd` durable, that is
        // syncfs(2) by default.
        std::function<Status(int fd)> fileSystem;
        // Flushes one folder (fsync of the folder by default).
        std::function<Status(const std::string& folder)> folder;
    };

    // Files up to this size are committed in groups where the platform can flush a file system
    // (see groupsFiles); larger ones flush themselves.
    static constexpr std::int64_t kGroupedFileBytes = std::int64_t { 1 } << 20;
    // A group holds at most this many files and bytes of prepared files; the rest waits for the
    // next one.
    static constexpr size_t kGroupFiles = 512;
    static constexpr std::int64_t kGroupBytes = std::int64_t { 64 } << 20;

    explicit FolderSync(Flushes flushes = {});
    FolderSync(const FolderSync&) = delete;
    FolderSync& operator=(const FolderSync&) = delete;
    ~FolderSync(); // shutdown()

    // Whether commit() shares one flush among the files of a group (on Linux); without it each
    // file is flushed on its own before it is placed.
    static bool groupsFiles();

    // Takes a part file on which Prepare succeeded, makes it durable with the next group and
    // moves it into place, then runs `done` with the path it was stored at, or with the error
    // (the part file then deleted). A failed file-system flush fails every file it was to make
    // durable; a failed flush of the folder fails the files placed in it, which are removed. `done` runs on the sync
    // thread, in the order of the calls of commit() and after(); after shutdown everything runs on the calling thread.
    void commit(std::unique_ptr<partWriter> part, std::move_only_function<void(Result<std::string>)> done);

    // For a file the caller has flushed and moved into place at `placed`: runs `then` on the sync
    // thread once the folder of `placed` has been flushed after this call, in the order of the
    // calls. When that flush fails `placed` is removed and `then` gets the error. After shutdown
    // the flush and `then` run on the calling thread.
    void after(std::string placed, std::move_only_function<void(Status)> then);
    // Announces a call of after() or commit() that is on its way (a file being prepared or
    // flushed): the next group waits a moment for it, so that files committed side by side share
    // their flushes. Each expect() is followed by one after(), one commit() or one forget().
    void expect();
    void forget();

    // Runs what is waiting and ends the thread. Repeatable; never from within a `then`.
    void shutdown();

private:
    struct Waiting {
        std::string placed; // renamed already (after())
        std::move_only_function<void(Status)> then;
        std::unique_ptr<partWriter> part; // to be flushed and placed (commit())
        std::move_only_function<void(Result<std::string>)> done;
    };
    void add(Waiting w);
    // Takes the next group from waiting_ (under mu_), within the bounds of a group.
    std::vector<Waiting> takeGroup();
    void flushAll(std::vector<Waiting>& group);
    void run();

    const Flushes flushes_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Waiting> waiting_;
    size_t coming_ { 0 }; // announced by expect()
    std::thread thread_;
    bool stopping_ { false };
};

} // namespace zelvipipe
