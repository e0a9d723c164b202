// The Linux shell's file storage: values survive a restart, and a process killed in the middle
// of saving leaves the previous content intact and no temporary file behind.
#include "shell/linux/json_file_storage.h"

#include "netns.h"
#include "storage_value.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace zelvi;
using namespace zelvi::shell;
using namespace std::chrono_literals;

namespace {

TEST(JsonFileStorage, KeepsValuesAcrossRestartsInAPrivateFile)
{
    zelvipipe::testing::TempDir dir;
    {
        JsonFileStorage s(dir.path());
        EXPECT_FALSE(s.read("prefs_v2"));
        EXPECT_TRUE(s.write("prefs_v2", R"({"alias":"x"})"));
        EXPECT_TRUE(s.write("feed_v2", "null"));
        EXPECT_TRUE(s.write("feed_v2", "[]"));
        EXPECT_EQ(s.read("feed_v2"), "[]"); // at once, before the save
    }
    JsonFileStorage again(dir.path());
    EXPECT_EQ(again.read("prefs_v2"), R"({"alias":"x"})");
    EXPECT_EQ(again.read("feed_v2"), "[]");
    struct stat st { };
    ASSERT_EQ(::stat(again.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JsonFileStorage, AFileThatIsNotJSONIsAnEmptyStorage)
{
    zelvipipe::testing::TempDir dir;
    std::ofstream(dir / "storage.json") << "{\"prefs_v2\": \"half";
    JsonFileStorage s(dir.path());
    EXPECT_FALSE(s.read("prefs_v2"));
    EXPECT_FALSE(JsonFileStorage("").write("k", "v"));
}

TEST(JsonFileStorage, AProcessKilledWhileSavingLosesNothingSaved)
{
    zelvipipe::testing::TempDir dir;
    for (int round = 1; round <= 4; ++round) {
        auto writer = nettest::spawnProcess({ STORAGE_WRITER_PATH, dir.path() });
        // Kill it at a different depth each round, while it is busy saving the next version.
        int lastSaved = 0;
        const int target = 2 + round * 3;
        while (lastSaved < target) {
            auto line = writer->readLine(nettest::after(20s));
            ASSERT_TRUE(line) << "the writer stopped saving";
            ASSERT_EQ(std::sscanf(line->c_str(), "saved %d", &lastSaved), 1) << *line;
        }
        writer->sendSignal(SIGKILL);
        writer->waitExit(nettest::after(10s));

        JsonFileStorage s(dir.path());
        auto v = s.read("prefs_v2");
        ASSERT_TRUE(v) << "round " << round;
        auto version = zelvi::testing::storageVersion(*v);
        ASSERT_TRUE(version) << "round " << round << ": a torn value of " << v->size() << " bytes";
        EXPECT_GE(*version, lastSaved) << "round " << round;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename(), "storage.json") << "left behind: " << e.path();
    }
}

} // namespace
