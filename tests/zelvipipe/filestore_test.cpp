// Names from peers and where they end up in the receive folder.
#include "store_test_util.h"
#include "temp_dir.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/text.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvipipe;
using namespace zelvipipe::testing;

namespace {

std::string repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string kEAcute = "\xC3\xA9";          // U+00E9, two bytes
const std::string kCombiningAcute = "\xCC\x81";  // U+0301
const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// `stored` is the path relative to the receive folder. The table serves twice: for cleaning the
// name alone, and for really storing a file under it.
struct NameCase {
    const char* what;
    std::string name;
    std::string stored;
};

// Hostile names and the relative path they must be stored under.
const std::vector<NameCase> kHostileNames = {
    { "traversal", "../../etc/passwd", "_/_/etc/passwd" },
    { "traversal with spaces", " .. / ..\t/x", "_/_/x" },
    { "absolute path", "/etc/shadow", "etc/shadow" },
    { "backslashes and drive letter", "D:\\Users\\a\\b.txt", "D_/Users/a/b.txt" },
    { "backslash traversal", "..\\..\\boot.ini", "_/_/boot.ini" },
    { "empty and dot segments", "a//./b", "a/b" },
    { "three dots are no folder", "a/.../b", "a/_/b" },
    { "spaces around", "  report.pdf \t", "report.pdf" },
    { "trailing dots and spaces", "notes. . ..", "notes" },
    { "trailing dots in a folder", "dir.../f.txt", "dir/f.txt" },
    { "reserved characters", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt" },
    { "control characters", "be\x01l\x1fl\x7f\xC2\x80\xC2\x9F.txt", "bell.txt" },
    { "only a control character", "x/\x01/y", "x/_/y" },
    { "unicode white space around", "\xE3\x80\x80name\xC2\xA0", "name" },
    { "invalid UTF-8", "bad\xFF\xC3.txt", "bad" + kReplacement + kReplacement + ".txt" },
    { "decomposed accent", "cafe" + kCombiningAcute + ".txt", "caf" + kEAcute + ".txt" },
    { "long multi-byte segment", repeat(kEAcute, 200) + "/x", repeat(kEAcute, 117) + "/x" },
};

} // namespace

TEST(SafeRelativePath, CleansHostileNames)
{
    for (const auto& c : kHostileNames) {
        auto rel = SafeRelativePath(c.name);
        ASSERT_TRUE(rel) << c.what << ": " << rel.error().message();
        EXPECT_EQ(*rel, c.stored) << c.what;
    }
}

// Segments that are blank or a single dot are dropped, and these names consist of nothing else.
// Two or more dots are not dropped but turned into "_", so "../x" would still give a usable path.
TEST(SafeRelativePath, NamesWithNothingUsableAreRefused)
{
    for (std::string name : { "", "/", "///", " . / . ", "\t\r\n", "./ /." }) {
        auto rel = SafeRelativePath(name);
        // The message reads *rel only when the assertion fails, which is exactly when rel holds a
        // value.
        ASSERT_FALSE(rel) << "'" << name << "' gave " << *rel;
        EXPECT_EQ(rel.error().message(), "zelvipipe: empty file name");
    }
}

// Two limits apply, 120 characters and 234 bytes, and whichever is reached first cuts. Unlike a
// whole path, a segment is never dropped: when nothing is left it becomes "_", and slashes inside
// it become "_" too.
TEST(CleanSegment, CutsAtCodePointsAndNeverLeavesNothing)
{
    const std::string han = "\xE4\xB8\xAD"; // three bytes
    const std::string emoji = "\xF0\x9F\x90\xA2"; // four bytes
    struct Case {
        // The byte limit worked through: 117 × 2 and 78 × 3 are both 234, but 58 × 4 is 232,
        // because a 59th emoji would make 236. In the mixed case 57 × 4 + 3 = 231 leaves room for
        // "xyz" but not for "w". By characters, 119 letters and one accent make 120, so "bc" goes.
        std::string in, out;
    } cases[] = {
        { repeat("a", 200), repeat("a", 120) },
        // Multi-byte characters are also cut to 234 bytes, so that a collision name and its part
        // file stay within the file system's 255-byte limit.
        { repeat(kEAcute, 200), repeat(kEAcute, 117) },
        { repeat(han, 121), repeat(han, 78) },
        { repeat(emoji, 120), repeat(emoji, 58) },
        { repeat(emoji, 57) + han + "xyzw", repeat(emoji, 57) + han + "xyz" },
        { repeat("a", 119) + kEAcute + "bc", repeat("a", 119) + kEAcute },
        { "", "_" },
        { "...", "_" },
        { " . ", "_" },
        { "\x01\x02", "_" },
        { "a/b\\c", "a_b_c" },
        { "\xFF", kReplacement },
        { " \xC2\xA0x \xC2\xA0. .", "x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanSegment(c.in), c.out) << c.in;
}

// The name is 364 bytes long, over the file system's 255. It is really written, because the part
// file and the collision name are longer than the plain name and have to fit as well.
TEST(PlanDestination, LongNamesInWideScriptsCanBeStored)
{
    TempDir dir;
    const std::string han = "\xE4\xB8\xAD";
    for (int round = 0; round < 2; ++round) { // the second one is a collision name
        auto plan = PlanDestination(dir.path(), repeat(han, 120) + ".txt");
        ASSERT_TRUE(plan) << plan.error().message();
        // The size given here must match what is written, the 2 bytes of "ok".
        auto w = openPartWriter(plan->Path, 2);
        ASSERT_TRUE(w) << w.error().message();
        ASSERT_TRUE((*w)->WriteChunk(asBytes("ok")));
        auto stored = (*w)->Commit({});
        ASSERT_TRUE(stored) << stored.error().message();
    }
}

// The umask decides the mode of created folders, so it is fixed to make the 0755 check hold
// wherever the tests run. It belongs to the whole process and is therefore put back. The receive
// folder is not created here; tests that need it beforehand make it themselves.
class PlanDestinationTest : public ::testing::Test {
protected:
    void SetUp() override { oldMask_ = ::umask(022); }
    void TearDown() override { ::umask(oldMask_); }

    TempDir dir_;
    // Built from dir_, so it must stay declared after it.
    std::string folder_ { dir_ / "inbox" };
    mode_t oldMask_ { 0 };
};

// The files of all rows pile up in one folder. A new row whose stored path is already taken would
// get a " (1)" name and fail, so the stored paths in the table must stay distinct.
TEST_F(PlanDestinationTest, StoresHostileNamesInsideTheFolder)
{
    for (const auto& c : kHostileNames) {
        std::string stored = storeFile(folder_, c.name, "data");
        EXPECT_EQ(stored, c.stored) << c.what;
        std::string path = folder_ + "/" + stored;
        EXPECT_EQ(readWholeFile(path), "data") << c.what;
        EXPECT_TRUE(resolvesInside(path, folder_)) << c.what << ": " << path;
    }
    // Nothing was written outside the receive folder.
    for (const auto& entry : listTree(dir_.path()))
        EXPECT_TRUE(entry.starts_with("inbox")) << entry;
}

// An unusable name that SafeRelativePath refuses is no error here: the file still gets a place, as
// "received-" and 8 hex digits.
TEST_F(PlanDestinationTest, NamesThatCleanToNothingGetARandomName)
{
    const std::regex fallback("received-[0-9a-f]{8}");
    std::set<std::string> seen;
    for (std::string name : { "", "///", " . / . / ", "\t\n/ ./" }) {
        auto plan = PlanDestination(folder_, name);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_TRUE(std::regex_match(plan->Relative, fallback)) << plan->Relative;
        EXPECT_EQ(plan->Path, folder_ + "/" + plan->Relative);
        seen.insert(plan->Relative);
    }
    // One name for each of the four inputs. With 32 random bits a repeat by chance is negligible.
    EXPECT_EQ(seen.size(), 4u) << "fallback names repeat";
}

TEST_F(PlanDestinationTest, CreatesTheFolderAndResolvesItAbsolute)
{
    std::string nested = dir_ / "a/b/c";
    auto plan = PlanDestination(nested + "/./", "x.txt");
    ASSERT_TRUE(plan) << plan.error().message();
    // The "/./" at the end of the folder is gone from the planned path.
    EXPECT_EQ(plan->Path, nested + "/x.txt");
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A relative folder is taken against the working directory.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    auto rel = PlanDestination("rel/inbox", "y");
    // The working directory belongs to the whole process, so it is put back before the assertions:
    // a failing ASSERT leaves the test at once.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(rel) << rel.error().message();
    EXPECT_EQ(rel->Path, dir_.path() + "/rel/inbox/y");
    EXPECT_EQ(rel->Relative, "y");
}

TEST_F(PlanDestinationTest, FolderErrors)
{
    auto none = PlanDestination("", "x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "zelvipipe: empty receive directory");

    // A file where the folder should be: the system's error comes back.
    writeWholeFile(dir_ / "file", "x");
    auto blocked = PlanDestination(dir_ / "file/inbox", "x");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message().find("Not a directory"), std::string::npos) << blocked.error().message();
}

// The number goes before the last extension only, hence "archive.tar (1).gz", and at the end when
// there is none. A dot in a folder name is not taken for an extension, as "dir.d/file" shows.
TEST_F(PlanDestinationTest, CollisionNames)
{
    struct Case {
        std::string name;
        std::vector<std::string> stored;
    } cases[] = {
        { "photo.jpg", { "photo.jpg", "photo (1).jpg", "photo (2).jpg" } },
        { "archive.tar.gz", { "archive.tar.gz", "archive.tar (1).gz" } },
        { "notes", { "notes", "notes (1)" } },
        { "dir.d/file", { "dir.d/file", "dir.d/file (1)" } },
    };
    // Each file's content is its own expected name, so the second pass over the table would notice
    // a copy that overwrote an earlier one.
    for (const auto& c : cases)
        for (const auto& expected : c.stored)
            EXPECT_EQ(storeFile(folder_, c.name, expected), expected) << c.name;
    // Each copy kept its own content.
    for (const auto& c : cases)
        for (const auto& expected : c.stored)
            EXPECT_EQ(readWholeFile(folder_ + "/" + expected), expected);
}

// For a folder the number always goes at the end: "my.album" becomes "my.album (1)", since a dot
// in a folder name starts no extension.
TEST_F(PlanDestinationTest, FolderNameTakenByAFileGetsACollisionName)
{
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    writeWholeFile(folder_ + "/dir", "a file, not a folder");
    writeWholeFile(folder_ + "/my.album", "also a file");
    ASSERT_EQ(::symlink("/nonexistent/target", (folder_ + "/dangling").c_str()), 0);
    // The rows build on each other, so their order matters: the second finds "dir (1)/file" taken
    // by the first, and the third goes into the same new folder.
    const std::pair<std::string, std::string> cases[] = {
        { "dir/file", "dir (1)/file" },
        { "dir/file", "dir (1)/file (1)" }, // the folder made by the first is used again
        { "dir/sub/x", "dir (1)/sub/x" },
        { "my.album/a.jpg", "my.album (1)/a.jpg" },
        { "dangling/a", "dangling (1)/a" },
    };
    for (const auto& [name, stored] : cases)
        EXPECT_EQ(storeFile(folder_, name, stored), stored) << name;
    EXPECT_EQ(readWholeFile(folder_ + "/dir"), "a file, not a folder");
    // Nothing was created through the dangling link.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/target"));
}

// A check that follows links would report a dangling one as absent and take its name as free. Both
// links must count as taken, or a received file could be written to wherever they point.
TEST_F(PlanDestinationTest, SymbolicLinksCountAsTaken)
{
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    writeWholeFile(dir_ / "outside.txt", "outside");
    ASSERT_EQ(::symlink((dir_ / "outside.txt").c_str(), (folder_ + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", (folder_ + "/dangling.txt").c_str()), 0);

    EXPECT_EQ(storeFile(folder_, "link.txt", "new"), "link (1).txt");
    EXPECT_EQ(storeFile(folder_, "dangling.txt", "new"), "dangling (1).txt");
    EXPECT_EQ(readWholeFile(dir_ / "outside.txt"), "outside");
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/target"));
}

// The plain name and the numbers 1 to 9999 are all in use, 10000 files in total. The search has to
// end with an error at that point and not go on to 10000.
TEST_F(PlanDestinationTest, AllCollisionNamesTaken)
{
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    writeWholeFile(folder_ + "/full", "");
    for (int k = 1; k <= 9999; ++k)
        writeWholeFile(concat(folder_, "/full (", k, ")"), "");
    auto plan = PlanDestination(folder_, "full");
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "zelvipipe: too many duplicate file names");
}

// The folder part comes from the planned relative path and the last element from the path actually
// stored, which may have gained a number. The receive folder's own path does not get into the
// result.
TEST(CommittedRelative, ReplacesOnlyTheLastElement)
{
    EXPECT_EQ(committedRelative("photo.jpg", "/r/photo (1).jpg"), "photo (1).jpg");
    EXPECT_EQ(committedRelative("a.b/photo.jpg", "/r/a.b/photo (1).jpg"), "a.b/photo (1).jpg");
}

// The argument counts bytes, and each gives two digits, so 4 makes the 8 digits of a fallback name
// and 0 gives an empty string.
TEST(RandomHex, LengthAndAlphabet)
{
    const std::regex hex("[0-9a-f]*");
    for (size_t n : { 0, 1, 4, 16 }) {
        std::string s = RandomHex(n);
        EXPECT_EQ(s.size(), 2 * n);
        EXPECT_TRUE(std::regex_match(s, hex)) << s;
    }
    EXPECT_NE(RandomHex(16), RandomHex(16));
}
