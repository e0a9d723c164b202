// Makes renames into folders durable in groups. Each received file is flushed and renamed on its
// own, but its folder needs a flush too before the rename survives a crash; a single thread
// flushes every folder that has renames waiting once, and only then runs what waited for them
// (the acknowledgements). While one flush runs the next group gathers, so many small files cost
// a folder flush per group instead of one each.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvipipe {

class FolderSync {
public:
    // `flush` flushes one folder (fsync of the folder by default); tests count the calls.
    explicit FolderSync(std::function<void(const std::string& folder)> flush = {});
    FolderSync(const FolderSync&) = delete;
    FolderSync& operator=(const FolderSync&) = delete;
    ~FolderSync(); // shutdown()

    // Runs `then` on the sync thread once `folder` has been flushed after this call, in the order
    // of the calls. After shutdown the flush and `then` run on the calling thread.
    void after(std::string folder, std::move_only_function<void()> then);
    // Announces a call of after() that is on its way (a file being flushed): the next group waits
    // a moment for it, so that files committed side by side share one folder flush. Each expect()
    // is followed by one after() or one forget().
    void expect();
    void forget();

    // Runs what is waiting and ends the thread. Repeatable; never from within a `then`.
    void shutdown();

private:
    struct Waiting {
        std::string folder;
        std::move_only_function<void()> then;
    };
    void run();
    void flushAll(std::vector<Waiting>& group);

    const std::function<void(const std::string&)> flush_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Waiting> waiting_;
    size_t coming_ { 0 }; // announced by expect()
    std::thread thread_;
    bool stopping_ { false };
};

} // namespace zelvipipe
