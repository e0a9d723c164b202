// The clipboard image cache in a temporary folder: names, pruning to the 20 newest files, the
// receive folder with its collision names, and the fall-back to the cache.
#include "app/clip_cache.h"
#include "app_test_support.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const zelvipipe::Bytes kData { 1, 2, 3 };

// Lists files and folders alike. Directory order is unspecified, so the names are sorted.
std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Reads in binary so that the bytes compare exactly; a file that cannot be opened reads as empty.
std::string content(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ClipCache, NamesCarryTheTimeAndOnlyTheLastElementOfTheName)
{
    zelvipipe::testing::TempDir dir;
    const std::string cache = clipCacheDir(dir.path(), "");
    ASSERT_EQ(cache, dir / "clip-cache");
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms(0755));
    // A fixed instant makes the expected file name exact: the nanoseconds since the epoch, a dash
    // and the name.
    const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789LL));
    // Only "beach.jpg" survives from the path, so the folders and the ".." in it cannot lead out
    // of the cache.
    const std::string a = cacheBytes(cache, "photos/../trip/beach.jpg", kData, now);
    EXPECT_EQ(a, cache + "/1700000000123456789-beach.jpg");
    EXPECT_EQ(content(a), "\x01\x02\x03");
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms(0644));
    // The same instant again: another file, the first one untouched.
    const std::string b = cacheBytes(cache, "beach.jpg", zelvipipe::Bytes { 9 }, now);
    // The test does not fix the second name; it only has to be different and not empty.
    EXPECT_NE(b, a);
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(content(a), "\x01\x02\x03");
    EXPECT_EQ(content(b), "\x09");
}

TEST(ClipCache, ClipboardImageNamesUseTheLocalTimeOfDay)
{
    std::tm t {};
    // Years count from 1900 and months from 0, so this is 5 March 2024.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 15;
    // A negative value lets mktime() work out whether daylight saving applies. As mktime() reads
    // the fields as local time, the expected 093015 holds in every time zone.
    t.tm_isdst = -1;
    EXPECT_EQ(clipboardImageName(std::chrono::system_clock::from_time_t(std::mktime(&t))), "clipboard-093015.png");
}

TEST(ClipCache, KeepsTheTwentyNewestFilesAndNeverRemovesFolders)
{
    zelvipipe::testing::TempDir dir;
    const std::string cache = clipCacheDir(dir.path(), "");
    fs::create_directory(cache + "/sub");
    // An hour back keeps even the newest of these files, f19 at 20 minutes past the base, older
    // than the one added later.
    const auto base = fs::file_time_type::clock::now() - 1h;
    for (int i = 0; i < 20; ++i) {
        const std::string p = cache + "/f" + std::to_string(i);
        // The stream is a temporary and closes at the end of this statement, so its write cannot
        // overwrite the time set next.
        std::ofstream(p) << i;
        // f7 is the oldest.
        fs::last_write_time(p, base + std::chrono::minutes(i == 7 ? 0 : i + 1));
    }
    // 21 entries with the folder, 20 files: nothing to remove.
    pruneClipCache(cache, kClipCacheKeep);
    EXPECT_EQ(names(cache).size(), 21u);

    // This makes 21 files, one over the limit, so f7 goes although it is neither first nor last by
    // name. The 20 files left and the folder make 21 entries again.
    const std::string added = cacheBytes(cache, "new.png", kData, std::chrono::system_clock::now());
    ASSERT_FALSE(added.empty());
    const auto left = names(cache);
    EXPECT_EQ(left.size(), 21u);
    EXPECT_TRUE(std::find(left.begin(), left.end(), "sub") != left.end());
    EXPECT_TRUE(std::find(left.begin(), left.end(), "f7") == left.end());
    EXPECT_TRUE(fs::exists(added));
}

TEST(ClipCache, ReceivedImagesTakeCollisionNamesInTheReceiveFolder)
{
    zelvipipe::testing::TempDir dir;
    const auto now = std::chrono::system_clock::now();
    // The "in" folder does not exist yet; the first save has to create it.
    const std::string first = saveClipboardImageTo(dir / "in", kData, now);
    const std::string second = saveClipboardImageTo(dir / "in", zelvipipe::Bytes { 7 }, now);
    const std::string name = clipboardImageName(now);
    EXPECT_EQ(first, dir / "in/" + name);
    // The last four characters are ".png", so the counter goes before the extension, as in
    // "clipboard-093015 (1).png".
    EXPECT_EQ(second, dir / "in/" + name.substr(0, name.size() - 4) + " (1).png");
    EXPECT_EQ(content(first), "\x01\x02\x03");
    EXPECT_EQ(content(second), "\x07");
}

TEST(ClipCache, AFolderThatIsNotThisUsersOwnIsNotUsed)
{
    zelvipipe::testing::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    // The cache name is already taken by a link to another folder. The link must not be followed,
    // even though its target is a usable directory.
    fs::create_directory_symlink(dir / "elsewhere", dir / "clip-cache");
    EXPECT_EQ(clipCacheDir("", dir.path()), "");
    // An empty cache path means there is no cache: nothing is written and the result is empty.
    EXPECT_EQ(cacheBytes("", "x.png", kData, std::chrono::system_clock::now()), "");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(ClipCache, TheApplicationStoresReceivedImagesWhereThePreferencesSay)
{
    zelvipipe::testing::TempDir dir;
    shell::FakeShell fake;
    fake.env.setVariable("ZELVI_OFFLINE", "1");
    fake.env.setDataDir(dir / "data");
    // A regular file cannot hold a folder, so "file/in" below is a receive folder that can never
    // be created.
    std::ofstream(dir / "file") << "not a folder";
    ZelviApp app(fake.shell());
    // Off: the cache.
    const std::string cached = app.storeClipboardImage(kData);
    EXPECT_EQ(fs::path(cached).parent_path(), dir / "data/clip-cache");
    // On: the receive folder.
    app.updatePrefs([&](zelvi::prefs& p) {
        p.SaveClipImageToDownloads = true;
        p.ReceiveDir = dir / "in";
    });
    // The same application object is used throughout, so a changed preference has to apply to the
    // very next image, without a restart or a turn of the event loop.
    EXPECT_EQ(fs::path(app.storeClipboardImage(kData)).parent_path(), dir / "in");
    // A receive folder that cannot be made: the cache after all.
    app.updatePrefs([&](zelvi::prefs& p) { p.ReceiveDir = dir / "file/in"; });
    const std::string fallback = app.storeClipboardImage(kData);
    EXPECT_EQ(fs::path(fallback).parent_path(), dir / "data/clip-cache");
    // Checking the bytes as well shows that the fall-back wrote the whole image, not just a name.
    EXPECT_EQ(content(fallback), "\x01\x02\x03");
    // Without a data folder the cache lives in TMPDIR.
    shell::FakeShell bare;
    bare.env.setVariable("ZELVI_OFFLINE", "1");
    bare.env.setVariable("TMPDIR", dir / "tmp");
    // The folder has to exist before clipCacheDir() is asked to place the cache in it.
    fs::create_directory(dir / "tmp");
    ZelviApp other(bare.shell());
    EXPECT_EQ(other.clipCacheDir(), dir / "tmp/clip-cache");
}

} // namespace
