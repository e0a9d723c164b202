// Start-up of the application object on the fake shell, on every platform name.
#include "app_test_support.h"

#include "temp_dir.h"

#include "app/device_names.h"
#include "app/effect.h"

#include "zelvipipe/identity.h"
#include "zelvipipe/tcp.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace zelvi;
using namespace zelvi::testing;
using shell::FakeShell;

namespace {

// Each TEST_P below runs once for every name here, so its expectations must hold for, or branch
// on, all six. "web" is the one that starts no link whatever ZELVI_OFFLINE says.
const char* const kPlatforms[] = { "linux", "macos", "windows", "android", "ios", "web" };

class AppStart : public ::testing::TestWithParam<const char*> { };

TEST_P(AppStart, FirstStartWritesDefaultsAndANullFeed)
{
    FakeShell fake(GetParam());
    // The blanks around the name are trimmed before it becomes the alias, so "Desk" is what gets
    // stored.
    fake.env.setDeviceName("  Desk  ");
    fake.env.setVariable("ZELVI_OFFLINE", "1"); // the link is not what this test is about
    ZelviApp app(fake.shell());
    settle();
    auto s = stored(fake);
    EXPECT_EQ(s.prefs,
        R"({"alias":"Desk","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,"keepRunning":true})");
    // A feed that was never filled is stored as null, which differs from the empty list "[]" that
    // a stored empty feed keeps.
    EXPECT_EQ(s.feed, "null");
    EXPECT_EQ(app.aliasForLink(), "Desk");
    EXPECT_TRUE(app.autoAcceptForLink());
    EXPECT_EQ(fake.loginItem.queries, fake.env.isDesktop() ? 1 : 0);
}

TEST_P(AppStart, OfflineAndWebStartNoLink)
{
    // Only the exact value "1" means offline; "0" and the empty string leave the link running,
    // except on web.
    for (const char* offline : { "1", "0", "" }) {
        FakeShell fake(GetParam());
        fake.env.setVariable("ZELVI_OFFLINE", std::string(offline));
        ZelviApp app(fake.shell(), loopbackLink());
        const bool wantOffline = std::string(offline) == "1" || std::string(GetParam()) == "web";
        EXPECT_EQ(app.offline(), wantOffline) << "ZELVI_OFFLINE=" << offline;
        if (wantOffline) {
            settle();
            EXPECT_EQ(app.currentBus(), nullptr);
        } else {
            EXPECT_TRUE(waitUntil([&] { return app.currentBus() != nullptr; })) << "ZELVI_OFFLINE=" << offline;
        }
    }
}

TEST_P(AppStart, StoredPreferencesAndFeedComeBack)
{
    FakeShell fake(GetParam());
    fake.env.setVariable("ZELVI_OFFLINE", "1");
    // Keys missing from the stored text take their defaults: keepRunning is absent and reads true,
    // while the stored false for autoClipboard wins over its default of true.
    fake.storage.set("prefs_v2", R"({"Alias":"   ","autoClipboard":false,"knownEndpoints":["10.1.1.1:53319"]})");
    fake.storage.set("feed_v2", "[]");
    // The ".local" suffix is dropped, so the fallback alias is "studio".
    fake.env.setHostName("studio.local");
    ZelviApp app(fake.shell());
    EXPECT_EQ(app.prefs().Alias, "studio"); // blank falls back to the device default
    EXPECT_TRUE(app.prefs().KeepRunning);
    EXPECT_FALSE(app.prefs().AutoClipboard);
    EXPECT_EQ(app.prefs().KnownEndpoints, std::vector<std::string> { "10.1.1.1:53319" });
    settle();
    EXPECT_EQ(stored(fake).feed, "[]"); // loaded, so no longer "never filled"
}

INSTANTIATE_TEST_SUITE_P(EveryPlatform, AppStart, ::testing::ValuesIn(kPlatforms));

TEST(DeviceNames, AliasAndLabelFollowTheShell)
{
    struct Case {
        const char* platform;
        const char* deviceName;
        std::optional<std::string> host;
        const char* alias;
        const char* label;
    };
    // The alias comes from the trimmed device name, then from the host name without ".local", then
    // from a name for the platform. "localhost", a bare ".local", an empty host and no host at all
    // count as no name. An unknown platform such as "plan9" gets the alias "Zelvi" and the label
    // "linux".
    const Case cases[] = {
        { "linux", " Kitchen PC ", "ignored", "Kitchen PC", "Linux" },
        { "linux", "   ", "laptop.local", "laptop", "Linux" },
        { "linux", "", "localhost", "Linux", "Linux" },
        { "linux", "", ".local", "Linux", "Linux" },
        { "macos", "", std::nullopt, "Mac", "macOS" },
        { "windows", "", "", "PC", "Windows" },
        { "android", "", std::nullopt, "Android", "Android" },
        { "ios", "", std::nullopt, "iPhone", "iOS" },
        { "web", "", std::nullopt, "Zelvi", "Web" },
        { "plan9", "", std::nullopt, "Zelvi", "linux" },
    };
    for (const auto& c : cases) {
        shell::FakeEnvironment env;
        env.setPlatform(c.platform);
        env.setDeviceName(c.deviceName);
        env.setHostName(c.host);
        env.setDeviceModel(" ThinkPad X1 ");
        EXPECT_EQ(defaultDeviceAlias(env), c.alias) << c.platform << " " << c.deviceName;
        EXPECT_EQ(detectPlatform(env).Label, c.label) << c.platform;
        EXPECT_EQ(detectPlatform(env).Model, "ThinkPad X1");
    }
}

// Reads the key file as raw bytes. A file that cannot be opened gives an empty string, so a check
// for 32 bytes also proves that the file is there.
std::string keyOf(const std::string& dir)
{
    std::ifstream f(dir + "/node.ed25519", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(AppIdentity, WithoutADataDirectoryATemporaryOneIsUsedAndRemovedAtExit)
{
    FakeShell a;
    FakeShell b;
    auto appA = std::make_unique<ZelviApp>(a.shell(), loopbackLink());
    auto appB = std::make_unique<ZelviApp>(b.shell(), loopbackLink());
    ASSERT_FALSE(appA->tempDir().empty());
    EXPECT_EQ(appA->identityDir(), appA->tempDir());
    // rfind() with position 0 can only match at the start, so this is a prefix test.
    EXPECT_NE(std::filesystem::path(appA->tempDir()).filename().string().rfind("zelvipipe-id-", 0), std::string::npos);
    // The key files are read only once both links are up. Two applications without a data
    // directory must not end up with the same key.
    ASSERT_TRUE(waitUntil([&] { return appA->currentBus() && appB->currentBus(); }));
    const std::string keyA = keyOf(appA->identityDir());
    EXPECT_EQ(keyA.size(), 32u);
    EXPECT_NE(keyA, keyOf(appB->identityDir()));

    // The path is copied now because it is still needed after the leave hook has removed the
    // directory. The removal is checked before the application objects are destroyed, so it has to
    // come from the hook.
    const std::string dir = appA->tempDir();
    EXPECT_TRUE(a.env.leave());
    EXPECT_FALSE(std::filesystem::exists(dir));
    appA.reset();
    appB.reset();
}

TEST(AppIdentity, ADataDirectoryKeepsTheIdentity)
{
    zelvipipe::testing::TempDir dir;
    FakeShell fake;
    fake.env.setDataDir(dir.path());
    {
        ZelviApp app(fake.shell(), loopbackLink());
        EXPECT_EQ(app.identityDir(), dir.path() + "/identity");
        EXPECT_TRUE(app.tempDir().empty());
        ASSERT_TRUE(waitUntil([&] { return app.currentBus() != nullptr; }));
        EXPECT_TRUE(fake.env.leave());
    }
    // The key is still there after both the leave hook and the destructor, unlike in the temporary
    // case.
    EXPECT_EQ(keyOf(dir.path() + "/identity").size(), 32u);
}

TEST(AppExit, TheLeaveHookStopsTheLink)
{
    FakeShell fake;
    ZelviApp app(fake.shell(), loopbackLink());
    ASSERT_TRUE(waitUntil([&] { return app.currentBus() != nullptr; }));
    auto bus = app.currentBus();
    // The port is read while the link still runs, so that the dial after leaving goes to the very
    // port that was listening.
    const int port = bus->Port();
    EXPECT_TRUE(fake.env.leave());
    // The listener is closed once Stop has returned.
    EXPECT_FALSE(zelvipipe::dialTCP("127.0.0.1", static_cast<std::uint16_t>(port), {}, zelvipipe::CancelToken()));
}

} // namespace
