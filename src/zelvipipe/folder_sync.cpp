/*
 * Makes received files durable in groups, so that files arriving together share their flushes.
 * Callers queue an item with commit() or after(), and a thread started on the first item takes a
 * group, flushes the content, renames the files, flushes each folder touched and only then runs
 * the callbacks. expect() announces an item that is on its way, so the thread can wait briefly for
 * it; each announcement is settled by handing the item over or by forget(). The queue, the
 * announcements and the stop flag share one mutex, which is released while a group is flushed.
 */
#include "folder_sync.h"

#include "debug_log.h"
#include "filestore.h"
#include "fs_util.h"
#include "text.h"
#include "thread_group.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

namespace {

Status syncFileSystem(int fd)
{
#ifdef __linux__
    if (::syncfs(fd) != 0)
        return fail(Error::fromErrno("syncfs", errno));
    return {};
#else
    (void)fd;
    return fail(Error::fromErrno("syncfs", ENOSYS));
#endif
}

} // namespace

// Where this is true, one syncfs covers the files of a file system; elsewhere Place flushes each
// file on its own.
bool FolderSync::groupsFiles()
{
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

FolderSync::FolderSync(Flushes flushes)
    : flushes_ { flushes.fileSystem ? std::move(flushes.fileSystem) : std::function<Status(int)>(syncFileSystem),
        flushes.folder ? std::move(flushes.folder) : std::function<Status(const std::string&)>(syncFolder) }
{
}

FolderSync::~FolderSync()
{
    shutdown();
}

void FolderSync::expect()
{
    std::lock_guard lock(mu_);
    ++coming_;
}

// Wakes the thread because it may be holding a group back for just this item.
void FolderSync::forget()
{
    std::lock_guard lock(mu_);
    if (coming_ > 0)
        --coming_;
    cv_.notify_all();
}

// For a file already at its final name: only its folder still needs a flush. If that flush fails,
// the file is deleted before `then` gets the error.
void FolderSync::after(std::string placed, std::move_only_function<void(Status)> then)
{
    add(Waiting { std::move(placed), std::move(then), nullptr, nullptr });
}

// Prepare must have succeeded on `part`: without an open part file there is nothing to flush by
// file system, and `done` gets an EBADF error.
void FolderSync::commit(std::unique_ptr<partWriter> part, std::move_only_function<void(Result<std::string>)> done)
{
    add(Waiting { {}, nullptr, std::move(part), std::move(done) });
}

void FolderSync::add(Waiting w)
{
    std::unique_lock lock(mu_);
    if (coming_ > 0)
        --coming_;
    // After shutdown() no thread may be left to take the item, so the caller's thread flushes it
    // as a group of one. The lock goes first, because flushing is slow and the callback may call
    // back into this object.
    if (stopping_) {
        lock.unlock();
        std::vector<Waiting> one;
        one.push_back(std::move(w));
        flushAll(one);
        return;
    }
    waiting_.push_back(std::move(w));
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    cv_.notify_all();
}

std::vector<FolderSync::Waiting> FolderSync::takeGroup()
{
    size_t n = 0;
    std::int64_t bytes = 0;
    for (; n < waiting_.size() && n < kGroupFiles; ++n) {
        const std::int64_t size = waiting_[n].part ? waiting_[n].part->written() : 0;
        // The first item is taken whatever its size; otherwise a file larger than kGroupBytes
        // would never leave the queue. Items from after() count as 0 bytes, their content being in
        // place already.
        if (n > 0 && bytes + size > kGroupBytes)
            break;
        bytes += size;
    }
    std::vector<Waiting> group;
    group.reserve(n);
    for (size_t i = 0; i < n; ++i)
        group.push_back(std::move(waiting_[i]));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    return group;
}

void FolderSync::flushAll(std::vector<Waiting>& group)
{
    const auto started = std::chrono::steady_clock::now();
    const bool shared = groupsFiles();
    // The content of every file to be placed: one flush per file system they are on. A failed
    // flush fails every file it was to make durable.
    std::vector<std::optional<Error>> failed(group.size());
    if (shared) {
        // Grouped by device number: three files on one device and two on another cost two flushes,
        // each made through the first member's descriptor.
        std::map<dev_t, std::vector<size_t>> byFileSystem;
        for (size_t i = 0; i < group.size(); ++i) {
            if (!group[i].part)
                continue;
            struct stat st { };
            const int fd = group[i].part->fileSystemFd();
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                failed[i] = Error::fromErrno(concat("commit ", group[i].part->tmpPath()), fd < 0 ? EBADF : errno);
                continue;
            }
            byFileSystem[st.st_dev].push_back(i);
        }
        for (const auto& [dev, members] : byFileSystem)
            if (auto flushed = flushes_.fileSystem(group[members.front()].part->fileSystemFd()); !flushed)
                for (size_t i : members)
                    failed[i] = flushed.error();
    }
    const auto flushedAt = std::chrono::steady_clock::now();
    // Then the renames, and a flush of each folder that got one.
    std::vector<std::optional<Result<std::string>>> placed(group.size());
    std::set<std::string> folders;
    for (size_t i = 0; i < group.size(); ++i) {
        auto& w = group[i];
        if (!w.part) {
            folders.insert(parentFolder(w.placed));
            continue;
        }
        // The content must be durable before the rename, or a crash could leave the final name on
        // incomplete data. A file whose flush failed is therefore never placed.
        if (failed[i]) {
            w.part->Abort();
            placed[i] = fail(*failed[i]);
        } else {
            placed[i] = w.part->Place(shared ? partWriter::Flushed::FileSystem : partWriter::Flushed::Own);
            if (*placed[i])
                folders.insert(parentFolder(**placed[i]));
        }
        w.part.reset();
    }
    const auto placedAt = std::chrono::steady_clock::now();
    // A name whose folder could not be flushed may be gone after a crash: the file is not
    // acknowledged, and removed so that what is left is either durable or not there at all.
    std::map<std::string, Error> unflushed;
    for (const auto& folder : folders)
        if (auto flushed = flushes_.folder(folder); !flushed)
            unflushed.emplace(folder, flushed.error());
    // Points into `unflushed`, whose entries stay where they are because the map is not changed
    // any more.
    std::vector<const Error*> lost(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        const bool prepared = placed[i].has_value();
        // Never reached its final name, so there is nothing to remove and its own error stands.
        if (prepared && !*placed[i])
            continue;
        const std::string& path = prepared ? **placed[i] : group[i].placed;
        auto it = unflushed.find(parentFolder(path));
        if (it == unflushed.end())
            continue;
        ::unlink(path.c_str());
        lost[i] = &it->second;
        if (prepared)
            placed[i] = fail(it->second);
    }
    if (debugEnabled()) {
        using us = std::chrono::microseconds;
        const auto now = std::chrono::steady_clock::now();
        debugLog("folder sync: group of ", group.size(), ", content ",
            std::chrono::duration_cast<us>(flushedAt - started).count(), " us, renames ",
            std::chrono::duration_cast<us>(placedAt - flushedAt).count(), " us, ", folders.size(), " folder(s) ",
            std::chrono::duration_cast<us>(now - placedAt).count(), " us");
    }
    // Callbacks come last, when the outcome of the whole group is settled, and without the mutex
    // held, so they may queue further items.
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i].then)
            group[i].then(lost[i] ? Status(fail(*lost[i])) : Status {});
        else if (group[i].done)
            group[i].done(std::move(*placed[i]));
    }
    group.clear();
}

void FolderSync::run()
{
    nameThisThread("zp-folder-sync");
    std::unique_lock lock(mu_);
    for (;;) {
        // A stop does not end the loop while items wait: they are still flushed, group by group,
        // and their callbacks run.
        cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // stopping, and nothing left
        // The files being prepared or flushed right now join this group, unless one of them is
        // slow or the group is full.
        constexpr auto kGatherLimit = std::chrono::milliseconds(2);
        // Ends early once no announced item is outstanding, so a lone file is not delayed; an
        // announcement that is never settled costs each group at most the limit.
        cv_.wait_for(lock, kGatherLimit, [&] { return stopping_ || coming_ == 0 || waiting_.size() >= kGroupFiles; });
        auto group = takeGroup();
        lock.unlock();
        flushAll(group);
        lock.lock();
    }
}

void FolderSync::shutdown()
{
    // The thread is moved out under the lock, so a second call, such as the destructor's after an
    // explicit shutdown, finds nothing to join. The join itself happens unlocked, because run()
    // needs the mutex to finish the queue.
    std::thread t;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        t.swap(thread_);
        cv_.notify_all();
    }
    if (t.joinable())
        t.join();
}

} // namespace zelvipipe
