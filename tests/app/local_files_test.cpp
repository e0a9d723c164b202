// The files a list of local paths becomes: names, order, what is skipped, the clipboard mark, and
// readers that open the file when asked.
#include "app/local_files.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace zelvi;

namespace {

// Calls Open afresh each time, so repeated calls also test that a file can be read again. A failed
// open comes back as text starting with "error: ", which the tests look for.
std::string readAll(const zelvipipe::OutgoingFile& f)
{
    auto src = f.Open();
    if (!src)
        return "error: " + src.error().message();
    std::string out;
    // Kept small so that longer contents need several reads: the 36 bytes of the hidden file take
    // six.
    std::uint8_t buf[7];
    // The loop stops at the first read that returns no value, which is how the end of the data
    // shows itself.
    while (auto n = (*src)->read(buf))
        out.append(reinterpret_cast<const char*>(buf), *n);
    (*src)->close();
    return out;
}

TEST(LocalFiles, FoldersAreWalkedInOrderUnderTheirNameAndFilesGivenDirectlyKeepTheMark)
{
    zelvipipe::testing::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "album/b/deeper");
    fs::create_directories(dir / "album/.git");
    std::ofstream(dir / "album/z.jpg") << "zz";
    std::ofstream(dir / "album/a.txt") << "aaa";
    std::ofstream(dir / "album/b/deeper/c.md") << "c";
    std::ofstream(dir / "album/.git/config") << "[core]";
    std::ofstream(dir / "album/.DS_Store") << "x";
    // A linked folder met during the walk is not followed, so no name under album/loop appears in
    // the result.
    fs::create_directory_symlink(dir / "album/b", dir / "album/loop");
    std::ofstream(dir / ".top.txt") << "a hidden file given directly is sent";
    fs::create_symlink(dir / ".top.txt", dir / "shortcut.txt");
    // UTIME_OMIT leaves the access time alone, and only the modification time is set, to a value
    // that ModUnix can be compared with.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "album/a.txt").c_str(),
                  std::array<timespec, 2> { timespec { 0, UTIME_OMIT }, timespec { 1700000000, 0 } }.data(), 0),
        0);

    // The trailing slash must not cost the folder its name. The missing path and the device are
    // skipped without failing the rest of the batch.
    const LocalBatch batch
        = collectLocalFiles({ dir / "album/", dir / "shortcut.txt", dir / "missing", "/dev/null" }, true);
    std::vector<std::string> names;
    for (const auto& f : batch.files)
        names.push_back(f.Name);
    // Entries are sorted at each level, with ".git" before "a.txt". The .DS_Store file is left out
    // although other hidden entries are kept, and the link given directly keeps its own name, not
    // its target's.
    EXPECT_EQ(names,
        (std::vector<std::string> {
            "album/.git/config", "album/a.txt", "album/b/deeper/c.md", "album/z.jpg", "shortcut.txt" }));
    // paths runs parallel to files: the same index means the same file in both.
    ASSERT_EQ(batch.paths.size(), 5u);
    EXPECT_EQ(batch.paths[1], dir / "album/a.txt");
    EXPECT_EQ(batch.paths[4], dir / "shortcut.txt");
    EXPECT_EQ(batch.files[1].Size, 3);
    EXPECT_EQ(batch.files[1].ModUnix, 1700000000);
    EXPECT_EQ(batch.files[1].MIME, "text/plain");
    EXPECT_EQ(batch.files[3].MIME, "image/jpeg");
    // The first four entries come from the album folder, and only the fifth was given directly.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(batch.files[i].Clipboard) << names[i]; // inside a folder: plain files
    EXPECT_TRUE(batch.files[4].Clipboard);
    EXPECT_EQ(readAll(batch.files[1]), "aaa");
    EXPECT_EQ(readAll(batch.files[4]), "a hidden file given directly is sent");
    EXPECT_EQ(readAll(batch.files[1]), "aaa"); // every Open reads from the start

    // The batch holds no open file, so removing one after collecting shows up as an error when its
    // reader is opened.
    std::filesystem::remove(dir / "album/a.txt");
    EXPECT_EQ(readAll(batch.files[1]).rfind("error: ", 0), 0u);
}

TEST(LocalFiles, ADoneTokenStopsTheWalk)
{
    zelvipipe::testing::TempDir dir;
    std::ofstream(dir / "a.txt") << "a";
    auto token = zelvipipe::CancelToken().child();
    token.cancel();
    EXPECT_TRUE(collectLocalFiles({ dir.path() }, false, token).files.empty());
    // The same folder without the cancelled token gives its one file, so the empty result above is
    // due to the token.
    EXPECT_EQ(collectLocalFiles({ dir.path() }, false).files.size(), 1u);
}

TEST(LocalFiles, BytesAreReadFromTheStartByEveryReader)
{
    auto open = openBytes(zelvipipe::Bytes { 'p', 'n', 'g' });
    zelvipipe::OutgoingFile f;
    // Both reads go through this one opener, so each call has to give a new reader that starts at
    // the first byte.
    f.Open = open;
    EXPECT_EQ(readAll(f), "png");
    EXPECT_EQ(readAll(f), "png");
    EXPECT_EQ(lastElement("photos/2024/beach.jpg"), "beach.jpg");
    EXPECT_EQ(lastElement("beach.jpg"), "beach.jpg");
}

} // namespace
