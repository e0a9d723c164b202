// Received files made durable in groups: what each flush covers, when files are placed and
// acknowledged, and what a failed flush leaves.
#include "store_test_util.h"
#include "temp_dir.h"
#include "test_support.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/folder_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zelvipipe;
using namespace zelvipipe::testing;
using zelvitest::eventually;
using namespace std::chrono_literals;

namespace {

// What the flushes and the completions saw, in the order they happened.
class SyncLog {
public:
    void add(std::string event)
    {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(mu_);
        return events_;
    }
    void clear()
    {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, [&] { return events_.size() >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Holds the first file-system flush until opened, so that the files committed meanwhile all
// wait for the next group.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [&] { return open_; });
    }
    void close()
    {
        std::lock_guard lock(mu_);
        open_ = false;
    }
    void open()
    {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ { false };
};

class FolderSyncTest : public ::testing::Test {
protected:
    // A part file written and checked, ready for its group.
    std::unique_ptr<partWriter> prepared(const std::string& name)
    {
        const std::string content = "content of " + name;
        auto plan = PlanDestination(folder_, name);
        EXPECT_TRUE(plan) << plan.error().message();
        auto w = openPartWriter(plan->Path, static_cast<std::int64_t>(content.size()));
        EXPECT_TRUE(w) << w.error().message();
        EXPECT_TRUE((*w)->WriteChunk(asBytes(content)));
        EXPECT_TRUE((*w)->Prepare(sha256(asBytes(content))));
        return std::move(*w);
    }

    // Commits `name`, logging "done <name>" or "failed <name>: <error>".
    void commit(FolderSync& sync, const std::string& name)
    {
        sync.expect();
        sync.commit(prepared(name), [this, name](Result<std::string> stored) {
            if (!stored) {
                log_.add("failed " + name + ": " + stored.error().message());
                return;
            }
            EXPECT_EQ(*stored, folder_ + "/" + name);
            EXPECT_EQ(readWholeFile(*stored), "content of " + name) << "acknowledged before it was in place";
            log_.add("done " + name);
        });
    }

    // The flushes: the n-th file-system flush (from 1) fails when n is in `failing`, the n-th
    // folder flush when n is in `failingFolders`; each file-system flush logs which of the
    // committed files were in place when it ran.
    FolderSync::Flushes flushes(std::vector<int> failing = {}, std::vector<int> failingFolders = {})
    {
        return FolderSync::Flushes {
            [this, failing](int fd) -> Status {
                EXPECT_GE(fd, 0);
                const int n = ++fileSystemFlushes_;
                log_.add("flush " + std::to_string(n) + " sees " + std::to_string(listTree(folder_).size()));
                if (n == 1)
                    gate_.pass();
                if (std::find(failing.begin(), failing.end(), n) != failing.end())
                    return fail(Error::fromErrno("syncfs", EIO));
                return {};
            },
            [this, failingFolders](const std::string& folder) -> Status {
                EXPECT_EQ(folder, folder_);
                const int n = ++folderFlushes_;
                log_.add("folder");
                if (std::find(failingFolders.begin(), failingFolders.end(), n) != failingFolders.end())
                    return fail(Error::fromErrno("fsync", EIO));
                return {};
            },
        };
    }

    // Each case of a table starts with an empty folder, no flush counted and the gate closed.
    void startCase()
    {
        std::filesystem::remove_all(folder_);
        fileSystemFlushes_ = 0;
        folderFlushes_ = 0;
        log_.clear();
        gate_.close();
    }

    // The files the events acknowledged, sorted: all that may be left in the folder.
    static std::vector<std::string> acknowledged(const std::vector<std::string>& events)
    {
        std::vector<std::string> stored;
        for (const auto& e : events)
            if (e.starts_with("done "))
                stored.push_back(e.substr(5));
        std::sort(stored.begin(), stored.end());
        return stored;
    }

    TempDir dir_;
    std::string folder_ { dir_ / "inbox" };
    SyncLog log_;
    Gate gate_;
    std::atomic<int> fileSystemFlushes_ { 0 };
    std::atomic<int> folderFlushes_ { 0 };
};

} // namespace

TEST_F(FolderSyncTest, AGroupSharesOneFlushAndIsAcknowledgedOnlyAfterItsRenamesAreFlushed)
{
    ASSERT_TRUE(FolderSync::groupsFiles());
    // The flush that fails, if any, and the files it leaves stored. A failed folder flush leaves
    // no more than a failed content flush: the next group finds only what was acknowledged.
    struct Case {
        const char* what;
        std::vector<int> failing;
        std::vector<std::string> expected;
        std::vector<int> failingFolders {};
    } cases[] = {
        { "no failure", {},
            { "flush 1 sees 1", "folder", "done a", "flush 2 sees 4", "folder", "done b", "done c", "done d",
                "flush 3 sees 5", "folder", "done e" } },
        { "the first group's flush fails", { 1 },
            { "flush 1 sees 1", "failed a: syncfs: Input/output error", "flush 2 sees 3", "folder", "done b", "done c",
                "done d", "flush 3 sees 4", "folder", "done e" } },
        { "the second group's flush fails", { 2 },
            { "flush 1 sees 1", "folder", "done a", "flush 2 sees 4", "failed b: syncfs: Input/output error",
                "failed c: syncfs: Input/output error", "failed d: syncfs: Input/output error", "flush 3 sees 2",
                "folder", "done e" } },
        { "the first group's folder flush fails", {},
            { "flush 1 sees 1", "folder", "failed a: fsync: Input/output error", "flush 2 sees 3", "folder", "done b",
                "done c", "done d", "flush 3 sees 4", "folder", "done e" },
            { 1 } },
        { "the second group's folder flush fails", {},
            { "flush 1 sees 1", "folder", "done a", "flush 2 sees 4", "folder", "failed b: fsync: Input/output error",
                "failed c: fsync: Input/output error", "failed d: fsync: Input/output error", "flush 3 sees 2",
                "folder", "done e" },
            { 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase();
        {
            FolderSync sync(flushes(c.failing, c.failingFolders));
            commit(sync, "a");
            // While the first group's flush is held, three files gather for the next one.
            ASSERT_TRUE(eventually([&] { return log_.events().size() == 1; }));
            for (const char* name : { "b", "c", "d" })
                commit(sync, name);
            gate_.open();
            ASSERT_TRUE(log_.waitFor(c.expected.size() - 3));
            // A flush that failed does not stop the next group.
            commit(sync, "e");
            ASSERT_TRUE(log_.waitFor(c.expected.size()));
        }
        EXPECT_EQ(log_.events(), c.expected);
        // Only what was acknowledged is there, and no part file is left.
        EXPECT_EQ(listTree(folder_), acknowledged(c.expected));
    }
}

TEST_F(FolderSyncTest, RenamedFilesAndPreparedOnesAreReportedInCallOrder)
{
    // A failed folder flush fails the file that renamed itself as it fails the prepared ones
    // beside it, and removes it too.
    struct Case {
        const char* what;
        std::vector<int> failingFolders;
        std::vector<std::string> expected;
    } cases[] = {
        { "no failure", {},
            { "flush 1 sees 1", "folder", "done held", "flush 2 sees 4", "folder", "done first", "done own",
                "done last" } },
        { "the second folder flush fails", { 2 },
            { "flush 1 sees 1", "folder", "done held", "flush 2 sees 4", "folder",
                "failed first: fsync: Input/output error", "failed own: fsync: Input/output error",
                "failed last: fsync: Input/output error" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase();
        FolderSync sync(flushes({}, c.failingFolders));
        commit(sync, "held");
        ASSERT_TRUE(eventually([&] { return log_.events().size() == 1; }));
        // A file that flushed and renamed itself only waits for the folder flush; it keeps its
        // place between the prepared ones.
        auto own = openPartWriter(folder_ + "/own", 3);
        ASSERT_TRUE(own);
        ASSERT_TRUE((*own)->WriteChunk(asBytes("own")));
        auto ownPath = (*own)->Commit({}, {}, partWriter::FolderFlush::ByCaller);
        ASSERT_TRUE(ownPath) << ownPath.error().message();

        commit(sync, "first");
        sync.expect();
        sync.after(*ownPath,
            [this](Status flushed) { log_.add(flushed ? "done own" : "failed own: " + flushed.error().message()); });
        commit(sync, "last");
        gate_.open();
        ASSERT_TRUE(log_.waitFor(c.expected.size()));
        EXPECT_EQ(log_.events(), c.expected);
        EXPECT_EQ(listTree(folder_), acknowledged(c.expected));
    }
}

TEST_F(FolderSyncTest, ShutdownWhileAGroupWaitsStoresItAndLaterCommitsRunAtOnce)
{
    FolderSync sync(flushes());
    commit(sync, "a");
    ASSERT_TRUE(eventually([&] { return log_.events().size() == 1; }));
    commit(sync, "b");
    commit(sync, "c");
    auto stopped = std::async(std::launch::async, [&] { sync.shutdown(); });
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "shutdown did not wait for the held flush";
    gate_.open();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log_.events(),
        (std::vector<std::string> {
            "flush 1 sees 1", "folder", "done a", "flush 2 sees 3", "folder", "done b", "done c" }));

    // After shutdown the commit is flushed and reported before it returns.
    commit(sync, "d");
    const auto events = log_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "done d");
    EXPECT_EQ(listTree(folder_), (std::vector<std::string> { "a", "b", "c", "d" }));
}
