// Writing received content to part files and moving it into place.
#include "chunk_buffers_util.h"
#include "store_test_util.h"
#include "temp_dir.h"
#include "test_support.h"
#include "zelvipipe/chunk_buffers.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/fs_util.h"
#include "zelvipipe/store_fs.h"
#include "zelvipipe/writer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvipipe;
using namespace zelvipipe::testing;

namespace {

// lstat looks at the entry itself, so a symbolic link in place of the file would not pass for it.
// The mask removes the file type and keeps the permission bits; a missing file gives 0, which
// matches none of the expected modes.
mode_t modeOf(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

off_t sizeOf(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

class PartWriterTest : public ::testing::Test {
protected:
    // The mask belongs to the whole process. Setting it to 022 makes the expected modes 0644 and
    // 0755 independent of the caller's setting, and TearDown puts the old one back, also after a
    // test that changed it again.
    void SetUp() override { oldMask_ = ::umask(022); }
    void TearDown() override { ::umask(oldMask_); }

    // Plans and opens without a pool, so writes happen on the calling thread and the file can be
    // inspected right after each call. A size of -1 means the length isn't known beforehand.
    std::unique_ptr<partWriter> open(std::string_view name, std::int64_t size)
    {
        auto plan = PlanDestination(folder_, name);
        EXPECT_TRUE(plan) << plan.error().message();
        auto w = openPartWriter(plan->Path, size);
        EXPECT_TRUE(w) << w.error().message();
        return std::move(*w);
    }

    TempDir dir_;
    std::string folder_ { dir_ / "inbox" };
    mode_t oldMask_ { 0 };
};

} // namespace

TEST_F(PartWriterTest, CommitChecksSizeAndDigest)
{
    // Content is the true digest, Other differs from it in one bit, Short has 31 bytes and None
    // has none. Files with either of the last two are stored without a check.
    enum class DigestOf { Content, Other, Short, None };
    struct Case {
        const char* what;
        std::int64_t declared;
        std::vector<std::string> chunks;
        DigestOf digest;
        std::string error; // empty: stored
    } cases[] = {
        { "declared size met", 10, { "0123", "456789" }, DigestOf::Content, "" },
        { "one byte short", 10, { "012345678" }, DigestOf::Content, "zelvipipe: truncated stream (9 of 10 bytes)" },
        { "nothing arrived", 10, {}, DigestOf::Content, "zelvipipe: truncated stream (0 of 10 bytes)" },
        { "unknown size", -1, { std::string(70000, 'a'), "b" }, DigestOf::Content, "" },
        { "unknown size, wrong digest", -1, { "abc" }, DigestOf::Other, "zelvipipe: SHA-256 checksum mismatch" },
        { "wrong digest", 10, { "0123456789" }, DigestOf::Other, "zelvipipe: SHA-256 checksum mismatch" },
        { "31-byte digest is not checked", 10, { "0123456789" }, DigestOf::Short, "" },
        { "no digest", 3, { "abc" }, DigestOf::None, "" },
        { "empty file", 0, {}, DigestOf::Content, "" },
    };
    auto pool = std::make_shared<WriterPool>(2);
    // A null pool makes the writer work on the caller's thread. The same cases run both ways,
    // since a result must not depend on who writes.
    for (const auto& writers : { std::shared_ptr<WriterPool>(), pool })
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(writers ? "on a writer pool" : "on the caller's thread");
            TempDir dir;
            std::string folder = dir / "inbox";
            auto plan = PlanDestination(folder, "f.bin");
            ASSERT_TRUE(plan);
            auto w = openPartWriter(plan->Path, c.declared, writers);
            ASSERT_TRUE(w) << w.error().message();
            std::string all;
            for (const auto& chunk : c.chunks) {
                ASSERT_TRUE((*w)->WriteChunk(asBytes(chunk)));
                all += chunk;
            }
            Bytes digest;
            Digest right = sha256(asBytes(all));
            // The digest covers the bytes that were written, not the declared ones. A short stream
            // therefore has a matching digest and can fail only by its length, as with 9 of 10
            // bytes.
            switch (c.digest) {
            case DigestOf::Content:
                digest.assign(right.begin(), right.end());
                break;
            case DigestOf::Other:
                digest.assign(right.begin(), right.end());
                // Changing the last bit of the last byte catches a comparison that stops before
                // the 32nd byte.
                digest[31] ^= 1;
                break;
            case DigestOf::Short:
                digest.assign(31, 0x55);
                break;
            case DigestOf::None:
                break;
            }
            auto path = (*w)->Commit(digest, { .ModUnix = 1700000000 });
            if (c.error.empty()) {
                ASSERT_TRUE(path) << path.error().message();
                EXPECT_EQ(*path, folder + "/f.bin");
                EXPECT_EQ((*w)->finalPath(), *path);
                EXPECT_EQ(readWholeFile(*path), all);
                EXPECT_EQ(modeOf(*path), 0644u);
                EXPECT_EQ(listTree(folder), std::vector<std::string> { "f.bin" }); // no part file left
            } else {
                ASSERT_FALSE(path);
                EXPECT_EQ(path.error().message(), c.error);
                EXPECT_EQ(listTree(folder), std::vector<std::string> {});
            }
        }
}

TEST_F(PartWriterTest, FilesShareASmallPoolAndEachStaysInOrder)
{
    // Two threads for twelve files force the writers to take turns, so order within a file can't
    // come from a thread of its own.
    auto pool = std::make_shared<WriterPool>(2);
    constexpr int kFiles = 12;
    constexpr int kChunks = 40;
    std::vector<std::unique_ptr<partWriter>> writers;
    std::vector<std::string> contents(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        auto plan = PlanDestination(folder_, "f" + std::to_string(i));
        ASSERT_TRUE(plan);
        auto w = openPartWriter(plan->Path, -1, pool);
        ASSERT_TRUE(w);
        writers.push_back(std::move(*w));
    }
    // Chunks of all files interleaved, as sessions receiving at once hand them over.
    for (int k = 0; k < kChunks; ++k)
        for (int i = 0; i < kFiles; ++i) {
            // Neighbouring chunks of a file differ in letter and length, from 1000 bytes at k = 0
            // to 2443 at k = 39, so a swapped, lost or repeated chunk changes the content and its
            // digest.
            std::string chunk(1000 + 37 * k, static_cast<char>('a' + (i + k) % 26));
            contents[i] += chunk;
            ASSERT_TRUE(writers[i]->WriteChunk(asBytes(chunk)));
        }
    EXPECT_LE(pool->threads(), 2u);
    // One is abandoned with chunks still waiting for the pool.
    writers[0]->Abort();
    for (int i = 1; i < kFiles; ++i) {
        const Digest d = sha256(asBytes(contents[i]));
        auto path = writers[i]->Commit(Bytes(d.begin(), d.end()));
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(readWholeFile(*path), contents[i]);
    }
    auto left = listTree(folder_);
    // Eleven entries for twelve writers: the abandoned f0 has left neither a stored file nor a
    // part file, though chunks of it may have been queued when Abort ran.
    EXPECT_EQ(left.size(), size_t { kFiles - 1 });
    EXPECT_EQ(std::count(left.begin(), left.end(), "f0"), 0);
    // After the pool has shut down, a writer still finishes its file on the caller's thread.
    auto plan = PlanDestination(folder_, "late");
    ASSERT_TRUE(plan);
    // Opened while the pool still runs and written to after the shutdown, so the writer has to
    // cope with the change between two of its calls.
    auto late = openPartWriter(plan->Path, 3, pool);
    ASSERT_TRUE(late);
    pool->shutdown();
    ASSERT_TRUE((*late)->WriteChunk(asBytes("abc")));
    ASSERT_TRUE((*late)->Commit({}));
    EXPECT_EQ(readWholeFile(folder_ + "/late"), "abc");
}

TEST_F(PartWriterTest, ChunksWrittenAfterThePoolShutDownGoBackToTheBuffers)
{
    // Whether a pool thread or the caller writes them, the chunks a reader took are handed back.
    for (bool shutDown : { false, true }) {
        SCOPED_TRACE(shutDown ? "pool shut down" : "pool running");
        HeldChunkBuffers emptied;
        auto pool = std::make_shared<WriterPool>(1);
        auto plan = PlanDestination(folder_, shutDown ? "late" : "early");
        ASSERT_TRUE(plan);
        auto w = openPartWriter(plan->Path, -1, pool);
        ASSERT_TRUE(w);
        if (shutDown)
            pool->shutdown();
        // Three buffers out at once, as a reader that runs ahead of the disk holds them.
        std::vector<Bytes> chunks;
        // All three are taken before the first is written. Taken one at a time, a single buffer
        // could serve each round and the count at the end could be 1.
        for (int i = 0; i < 3; ++i)
            chunks.push_back(chunk_buffers::take(chunk_buffers::kKeptSize));
        std::string content;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const char fill = static_cast<char>('x' + i);
            std::fill(chunks[i].begin(), chunks[i].end(), static_cast<std::uint8_t>(fill));
            content.append(chunks[i].size(), fill);
            // Moving passes ownership of the buffer to the writer, which is what lets it hand the
            // buffer back. The content is recorded first, as chunks[i] must not be relied on after
            // the move.
            ASSERT_TRUE((*w)->WriteChunk(std::move(chunks[i])));
        }
        auto path = (*w)->Commit({});
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(readWholeFile(*path), content);
        // Counted after Commit, when the last write is done; before it a chunk could still be
        // waiting in the pool.
        EXPECT_EQ(chunk_buffers::kept(), 3u);
        pool->shutdown();
    }
}

// A part file made by the pool's first turn: the content arrives as with one made at once, also
// when the pool has shut down (then it is made on the caller's thread), and a failure to make it
// shows at the writes or at Commit, leaving nothing behind.
TEST_F(PartWriterTest, APartFileMadeOnThePoolCommitsOrFailsLater)
{
    struct Case {
        const char* name;
        bool poolShutDown;
        bool blocked; // a regular file stands where the destination's folder would go
    };
    const Case cases[] = {
        { "pool running", false, false },
        { "pool shut down", true, false },
        { "pool running, folder cannot be made", false, true },
        { "pool shut down, folder cannot be made", true, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = folder_ + "/case" + std::to_string(n++);
        ASSERT_TRUE(makeDirectories(root, 0755));
        if (c.blocked)
            writeWholeFile(root + "/sub", "");
        auto pool = std::make_shared<WriterPool>(2);
        if (c.poolShutDown)
            pool->shutdown();
        const std::string content = "deferred part file";
        auto w = openPartWriter(root + "/sub/f.bin", static_cast<std::int64_t>(content.size()), pool, PartOpen::OnPool);
        ASSERT_TRUE(w) << "the part file is not made yet, so nothing can fail here";
        // The && keeps the second chunk back if the first is refused. Whether a blocked writer
        // fails here already or not until Commit depends on when the pool gets to it, so wrote is
        // checked only in the unblocked cases.
        const bool wrote = static_cast<bool>((*w)->WriteChunk(asBytes(content.substr(0, 8))))
            && static_cast<bool>((*w)->WriteChunk(asBytes(content.substr(8))));
        const Digest d = sha256(asBytes(content));
        auto stored = (*w)->Commit(d);
        if (c.blocked) {
            ASSERT_FALSE(stored);
            // The cause met when the folder could not be made has to come out of Commit unchanged:
            // a regular file named sub where a folder is needed gives ENOTDIR.
            EXPECT_EQ(stored.error().sysErrno(), ENOTDIR) << stored.error().message();
            EXPECT_EQ(listTree(root), std::vector<std::string> { "sub" }) << "only the blocking file remains";
        } else {
            ASSERT_TRUE(wrote);
            ASSERT_TRUE(stored) << stored.error().message();
            EXPECT_EQ(*stored, root + "/sub/f.bin");
            EXPECT_EQ(readWholeFile(*stored), content);
            EXPECT_EQ(listTree(root + "/sub"), std::vector<std::string> { "f.bin" });
        }
        pool->shutdown();
    }
}

TEST_F(PartWriterTest, APoolIsNeverEndedByTheTurnOfAWriterThatWentBeforeIt)
{
    // The pool's one thread is held while a writer queues its first turn and goes; then the test
    // lets go of the pool. Whoever holds it last must end it from outside: a turn that held it
    // would end it on the pool's own thread, which cannot join itself (the process aborts).
    auto pool = std::make_shared<WriterPool>(1);
    // Watches the pool without owning a share, so the test can see it end and doesn't keep it
    // alive.
    const std::weak_ptr<WriterPool> seen = pool;
    std::promise<void> gate;
    // Occupies the one thread until the gate opens; the writer's first turn can only queue behind
    // it. share() makes the future copyable, and with it the lambda.
    ASSERT_TRUE(pool->post([opened = gate.get_future().share()] { opened.wait(); }));
    {
        auto w = openPartWriter(folder_ + "/f.bin", 4, pool, PartOpen::OnPool);
        ASSERT_TRUE(w);
    }
    // Another thread must open the gate, because pool.reset() below may wait for the held task.
    // The delay lets the reset begin while the turn is still queued.
    std::jthread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
    pool.reset();
    opener.join();
    EXPECT_TRUE(zelvitest::eventually([&] { return seen.expired(); }));
    EXPECT_FALSE(std::filesystem::exists(folder_)) << "a writer that went before its first turn made no file";
}

TEST_F(PartWriterTest, ExceedingTheDeclaredSizeWritesNothing)
{
    auto w = open("f.bin", 10);
    ASSERT_TRUE(w->WriteChunk(asBytes("0123456789")));
    auto over = w->WriteChunk(asBytes("x"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "zelvipipe: stream exceeded declared size");
    EXPECT_EQ(w->written(), 10);
    // The refused chunk never reaches the file: the accepted bytes still commit as they are.
    const std::string tmp = w->tmpPath();
    auto stored = w->Commit({});
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(sizeOf(*stored), 10);
    EXPECT_FALSE(std::filesystem::exists(tmp));

    auto w2 = open("g.bin", 10);
    auto big = w2->WriteChunk(asBytes("0123456789a"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "zelvipipe: stream exceeded declared size");
    // An 11-byte chunk against a declared size of 10 is refused as a whole; its first ten bytes
    // aren't written either, so the part file stays empty.
    EXPECT_EQ(sizeOf(w2->tmpPath()), 0);

    w2->Abort();
    EXPECT_EQ(listTree(folder_), std::vector<std::string> { "f.bin" });
}

TEST_F(PartWriterTest, PartFileNameFoldersAndPermissions)
{
    ::umask(0); // the modes asked for, not what a umask leaves of them
    auto w = open("a/b/c.txt", -1);
    EXPECT_EQ(w->finalPath(), folder_ + "/a/b/c.txt");
    // The part file lies in the folder of its destination, which keeps the final move within one
    // file system. Its name adds .part. and eight lower-case hex digits to the final name.
    EXPECT_TRUE(std::regex_match(w->tmpPath(), std::regex(".*/a/b/c\\.txt\\.part\\.[0-9a-f]{8}"))) << w->tmpPath();
    EXPECT_EQ(modeOf(w->tmpPath()), 0644u);
    for (auto d : { "", "/a", "/a/b" })
        EXPECT_EQ(modeOf(folder_ + d), 0755u) << d;
    ASSERT_TRUE(w->WriteChunk(asBytes("hi")));
    auto path = w->Commit({});
    ASSERT_TRUE(path);
    EXPECT_EQ(modeOf(*path), 0644u);
}

TEST_F(PartWriterTest, CommitAppliesAModificationTimeAbove0)
{
    const auto before = ::time(nullptr);
    // On a pool, chunks may still wait for their write when Commit is called: the time must be
    // set after the last of them, or that write would put the time of receipt back.
    auto pool = std::make_shared<WriterPool>(1);
    const std::string chunk(64 * 1024, 'm');
    constexpr int kChunks = 12;
    for (const auto& writers : { std::shared_ptr<WriterPool>(), pool })
        for (std::int64_t modUnix : { std::int64_t { 1600000000 }, std::int64_t { 0 }, std::int64_t { -5 } }) {
            SCOPED_TRACE(writers ? "on a writer pool" : "on the caller's thread");
            // The same name is planned in all six rounds and nothing is removed between them, so
            // the checks go by the path that Commit returns.
            auto plan = PlanDestination(folder_, "t.txt");
            ASSERT_TRUE(plan);
            auto w = openPartWriter(plan->Path, -1, writers);
            ASSERT_TRUE(w);
            for (int i = 0; i < kChunks; ++i)
                ASSERT_TRUE((*w)->WriteChunk(asBytes(chunk)));
            // Executable goes along with a positive time, which ties mode 0755 to the first of the
            // three times and 0644 to the other two.
            auto path = (*w)->Commit({}, { .ModUnix = modUnix, .Executable = modUnix > 0 });
            ASSERT_TRUE(path) << path.error().message();
            struct stat st { };
            ASSERT_EQ(::stat(path->c_str(), &st), 0);
            EXPECT_EQ(st.st_size, static_cast<off_t>(chunk.size()) * kChunks);
            if (modUnix > 0) {
                EXPECT_EQ(st.st_mtim.tv_sec, modUnix);
                EXPECT_EQ(st.st_mode & 07777, 0755u);
            } else {
                // Times of 0 and below leave the time of receipt. The second of slack allows for
                // file timestamps coming from a coarser clock than time(), which can lag it across
                // a second boundary.
                EXPECT_GE(st.st_mtim.tv_sec, before - 1) << modUnix;
                EXPECT_EQ(st.st_mode & 07777, 0644u);
            }
        }
}

TEST_F(PartWriterTest, AbortIsRepeatableAndTheDestructorCleansUp)
{
    auto w = open("f.bin", -1);
    ASSERT_TRUE(w->WriteChunk(asBytes("abc")));
    w->Abort();
    w->Abort();
    EXPECT_EQ(listTree(folder_), std::vector<std::string> {});
    EXPECT_FALSE(w->WriteChunk(asBytes("x")));
    EXPECT_FALSE(w->Commit({}));
    EXPECT_EQ(listTree(folder_), std::vector<std::string> {});

    {
        auto dropped = open("g.bin", -1);
        ASSERT_TRUE(dropped->WriteChunk(asBytes("abc")));
        // The part file is visible while the writer lives, so the empty listing after the block is
        // the destructor's doing.
        EXPECT_EQ(listTree(folder_).size(), 1u);
    }
    EXPECT_EQ(listTree(folder_), std::vector<std::string> {});

    // After a commit neither Abort nor the destructor touch the stored file.
    auto kept = open("h.bin", -1);
    ASSERT_TRUE(kept->WriteChunk(asBytes("abc")));
    ASSERT_TRUE(kept->Commit({}));
    kept->Abort();
    // A second Commit fails, but it must not clean up as a failed first one does, since the file
    // is by now the stored one.
    EXPECT_FALSE(kept->Commit({}));
    kept.reset();
    EXPECT_EQ(readWholeFile(folder_ + "/h.bin"), "abc");
}

TEST_F(PartWriterTest, CommitNeverReplacesAFileThatAppearedMeanwhile)
{
    // Two streams plan the same name before either has committed.
    auto planA = PlanDestination(folder_, "sub/photo.jpg");
    auto planB = PlanDestination(folder_, "sub/photo.jpg");
    ASSERT_TRUE(planA && planB);
    ASSERT_EQ(planA->Path, planB->Path);
    auto a = openPartWriter(planA->Path, 1);
    auto b = openPartWriter(planB->Path, 1);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE((*a)->WriteChunk(asBytes("A")));
    ASSERT_TRUE((*b)->WriteChunk(asBytes("B")));
    // Plans reserve nothing. A commits first and gets the planned name; B finds it taken when it
    // moves its file and goes on to photo (1).jpg, so the path to use is the one Commit returns
    // and not the planned one.
    auto pathA = (*a)->Commit({});
    auto pathB = (*b)->Commit({});
    ASSERT_TRUE(pathA && pathB);
    EXPECT_EQ(*pathA, folder_ + "/sub/photo.jpg");
    EXPECT_EQ(*pathB, folder_ + "/sub/photo (1).jpg");
    EXPECT_EQ(committedRelative(planB->Relative, *pathB), "sub/photo (1).jpg");
    EXPECT_EQ(readWholeFile(*pathA), "A");
    EXPECT_EQ(readWholeFile(*pathB), "B");

    // Someone else creates the planned name; a failing commit leaves it alone and cleans up.
    auto w = open("x.txt", -1);
    writeWholeFile(folder_ + "/x.txt", "theirs");
    ASSERT_TRUE(w->WriteChunk(asBytes("ours")));
    Bytes wrong(32, 0);
    EXPECT_FALSE(w->Commit(wrong));
    EXPECT_EQ(readWholeFile(folder_ + "/x.txt"), "theirs");
    EXPECT_EQ(listTree(folder_), (std::vector<std::string> { "sub", "sub/photo (1).jpg", "sub/photo.jpg", "x.txt" }));
}

TEST_F(PartWriterTest, MoveIntoPlaceTakesTheNextFreeNameWithEitherMethod)
{
    for (PlaceMethod method : { PlaceMethod::RenameNoReplace, PlaceMethod::LinkThenUnlink }) {
        SCOPED_TRACE(method == PlaceMethod::RenameNoReplace ? "rename" : "link");
        TempDir dir;
        writeWholeFile(dir / "part", "new");
        writeWholeFile(dir / "dest.txt", "old");
        // A dangling link: a test that follows links would call this name free. It has to count as
        // taken, so the search runs through dest.txt and dest (1).txt to dest (2).txt, and the
        // link stays as it was.
        ASSERT_EQ(::symlink("/nonexistent", (dir / "dest (1).txt").c_str()), 0);

        // Both methods must refuse to overwrite at the moment of placing: link() fails on an
        // existing name, as does a no-replace rename, whereas a plain rename() would replace it.
        auto placed = moveIntoPlace(dir / "part", dir / "dest.txt", method);
        ASSERT_TRUE(placed) << placed.error().message();
        EXPECT_EQ(*placed, dir / "dest (2).txt");
        EXPECT_EQ(readWholeFile(*placed), "new");
        EXPECT_EQ(readWholeFile(dir / "dest.txt"), "old");
        EXPECT_EQ(listTree(dir.path()), (std::vector<std::string> { "dest (1).txt", "dest (2).txt", "dest.txt" }));

        // A missing source is the system's error, and nothing appears.
        auto missing = moveIntoPlace(dir / "gone", dir / "other.txt", method);
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "other.txt"));
    }
}

// A receive folder on a file system that fills up: a small tmpfs mounted for the test.
class FullFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, while TearDown still does, hence the
        // mounted_ flag.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs";
        mountPoint_ = dir_ / "small";
        ASSERT_EQ(::mkdir(mountPoint_.c_str(), 0755), 0);
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        // MNT_DETACH unhooks the mount at once even if a file on it is still open. It has to
        // happen before dir_ is destroyed, as a folder can't be removed while something is mounted
        // on it.
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }

    TempDir dir_;
    std::string mountPoint_;
    bool mounted_ { false };
};

TEST_F(FullFileSystemTest, NoSpaceFailsWithTheSystemErrorAndLeavesNothing)
{
    std::string folder = mountPoint_ + "/inbox";
    const std::string chunk(16 * 1024, 'z');
    const int chunks = 16; // 256 KiB into 64 KiB
    for (const auto& writers : { std::shared_ptr<WriterPool>(), std::make_shared<WriterPool>(1) }) {
        SCOPED_TRACE(writers ? "on a writer pool" : "on the caller's thread");
        auto plan = PlanDestination(folder, "big.bin");
        ASSERT_TRUE(plan) << plan.error().message();
        auto w = openPartWriter(plan->Path, static_cast<std::int64_t>(chunk.size()) * chunks, writers);
        ASSERT_TRUE(w) << w.error().message();

        // On a pool, WriteChunk can accept a chunk before it is written, so the lack of space may
        // show only at a later write or at Commit. The test accepts either place but insists on
        // the system's error text.
        std::optional<Error> failure;
        for (int i = 0; i < chunks && !failure; ++i)
            if (auto st = (*w)->WriteChunk(asBytes(chunk)); !st)
                failure = st.error();
        if (!failure) {
            auto path = (*w)->Commit({});
            ASSERT_FALSE(path) << "256 KiB stored on a 64 KiB file system";
            failure = path.error();
        } else {
            (*w)->Abort(); // as the stream does after a failed write
        }
        EXPECT_NE(failure->message().find("No space left on device"), std::string::npos) << failure->message();
        // Matters for the second round too, which uses the same 64 KiB mount: a part file left
        // behind would take up its space.
        EXPECT_EQ(listTree(folder), std::vector<std::string> {});
    }
}

TEST_F(PartWriterTest, AFolderFlushFailsWhenTheFolderCannotBeOpenedForIt)
{
    ASSERT_TRUE(makeDirectories(folder_, 0755));
    const std::string file = folder_ + "/file";
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // it is used as a wrong kind of folder.
    ASSERT_TRUE(std::ofstream(file) << "x");
    struct Case {
        std::string folder;
        const char* error; // nullptr: flushed
    } cases[] = {
        { folder_, nullptr },
        { folder_ + "/missing", "No such file or directory" },
        { file, "Not a directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto flushed = syncFolder(c.folder);
        if (!c.error) {
            EXPECT_TRUE(flushed) << flushed.error().message();
            continue;
        }
        ASSERT_FALSE(flushed);
        // The message names the failed call and the path before the system's text; for a missing
        // folder and for a regular file that call is the open.
        EXPECT_EQ(flushed.error().message(), "open " + c.folder + ": " + c.error);
    }
}
