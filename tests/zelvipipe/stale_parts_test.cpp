// Part files left by a receiver that died are removed; those of live transfers and every other
// file stay.
#include "store_test_util.h"
#include "temp_dir.h"

#include "zelvipipe/filestore.h"
#include "zelvipipe/stale_parts.h"
#include "zelvipipe/writer_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelvipipe;
using namespace zelvipipe::testing;

TEST(StaleParts, PartFileNames)
{
    const std::pair<const char*, bool> cases[] = {
        { "a.txt.part.0123abcd", true },
        { "noext.part.deadbeef", true },
        { ".part.deadbeef", false }, // nothing before the mark
        { "a.part", false },
        { "a.part.0123abc", false }, // 7 digits
        { "a.part.0123abcde", false }, // 9 digits
        { "a.part.0123ABCD", false }, // upper case is not ours
        { "a.part.0123abcx", false },
        { "a.part.0123abcd.txt", false },
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(isPartFileName(name), want) << name;
}

TEST(StaleParts, RemovesOnlyUnlockedOldPartFiles)
{
    TempDir dir;
    const std::string rx = dir / "rx";
    std::filesystem::create_directories(rx + "/sub/deep");
    for (const char* name :
        { "/a.txt.part.0123abcd", "/sub/deep/b.part.deadbeef", "/keep.part", "/keep.part.0123ABCD", "/photo.jpg" })
        writeWholeFile(rx + name, "x");
    writeWholeFile(dir / "outside.part.00000000", "not below the folder");
    ASSERT_EQ(::symlink((dir / "outside.part.00000000").c_str(), (rx + "/link.part.11111111").c_str()), 0);
    // A transfer in progress, as a live receiver holds it while a shared pool writes its chunks.
    auto pool = std::make_shared<WriterPool>(1);
    auto live = openPartWriter(rx + "/live.bin", -1, pool);
    ASSERT_TRUE(live) << live.error().message();
    const std::string livePart = (*live)->tmpPath();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE((*live)->WriteChunk(asBytes(std::string(1000, 'l'))));

    // Too young to be sure of: nothing goes.
    EXPECT_EQ(RemoveStalePartFiles(rx, std::chrono::hours(1)), 0);
    EXPECT_EQ(RemoveStalePartFiles(rx, std::chrono::seconds(0)), 2);
    const std::vector<std::string> want { "keep.part", "keep.part.0123ABCD", std::filesystem::path(livePart).filename(),
        "link.part.11111111", "photo.jpg", "sub", "sub/deep" };
    auto left = listTree(rx);
    auto sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(left, sorted);
    EXPECT_TRUE(std::filesystem::exists(dir / "outside.part.00000000"));

    (*live)->Abort();

    // A receiver in another process holds its part file until it dies; killed, it leaves the
    // file unlocked behind.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto w = openPartWriter(rx + "/killed.bin", 10);
        char c = w ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0); // no destructor runs, as for SIGKILL
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(RemoveStalePartFiles(rx, std::chrono::seconds(0)), 0) << "the other process still writes it";
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : { ready[0], ready[1], release[0], release[1] })
        ::close(fd);
    EXPECT_EQ(RemoveStalePartFiles(rx, std::chrono::seconds(0)), 1);
    for (const auto& entry : listTree(rx))
        EXPECT_FALSE(isPartFileName(std::filesystem::path(entry).filename().string()) && entry.starts_with("killed"))
            << entry;
}
