// Defaults from the machine: the alias from the host name, the key and Downloads folders from the
// environment.
#include "host_defaults.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace zelvi::cli;

namespace {

// Builds an environment lookup from a fixed map, so the cases don't depend on the variables of the
// machine that runs them. The lambda takes the map over by move and owns it, so the lookup stays
// valid after envOf returns. A name missing from the map gives nullopt, while a name mapped to ""
// gives an empty string; the XDG_DATA_HOME cases need that difference.
EnvLookup envOf(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(DefaultAlias, FollowsTheHostNameRules)
{
    struct Case {
        std::optional<std::string> host;
        std::string alias;
    };
    // "Linux" is the fallback for a name that tells nothing: unreadable, empty, localhost, or
    // ".local", which is empty once its suffix is gone. Other dots don't shorten a name.
    const Case cases[] = {
        { "raspberrypi", "raspberrypi" },
        { "studio.local", "studio" },
        { "studio.LOCAL", "studio.LOCAL" }, // the suffix is matched exactly
        { "a.local.local", "a.local" },     // only one suffix goes
        { "build.example.com", "build.example.com" },
        { "localhost", "Linux" },
        { "", "Linux" },
        { std::nullopt, "Linux" },
        { ".local", "Linux" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultAlias(c.host), c.alias) << c.host.value_or("(unreadable)");
}

TEST(DefaultDirs, IdentityDirectoryIsTheCliOwn)
{
    EXPECT_EQ(defaultIdentityDir(envOf({ { "XDG_DATA_HOME", "/data" }, { "HOME", "/home/u" } })),
              "/data/zelvi/cli-identity");
    // An empty variable counts as unset. Taken literally it would put the folder directly under
    // the root.
    EXPECT_EQ(defaultIdentityDir(envOf({ { "XDG_DATA_HOME", "" }, { "HOME", "/home/u" } })),
              "/home/u/.local/share/zelvi/cli-identity");
    EXPECT_EQ(defaultIdentityDir(envOf({})), std::nullopt);
}

TEST(DefaultDirs, DownloadsFolder)
{
    zelvipipe::testing::TempDir home;
    EXPECT_EQ(defaultReceiveDir(envOf({ { "XDG_DOWNLOAD_DIR", "/srv/in" }, { "HOME", home.path() } })), "/srv/in");
    // Must run before .config is written below, while HOME has no user-dirs.dirs to consult.
    EXPECT_EQ(defaultReceiveDir(envOf({ { "HOME", home.path() } })), home / "Downloads");
    EXPECT_EQ(defaultReceiveDir(envOf({})), std::nullopt);

    ASSERT_EQ(::mkdir((home / ".config").c_str(), 0755), 0);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next lookup. The literal is split after \xa9 because a hex escape would swallow the "c" that
    // follows.
    std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                      "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n";
    EXPECT_EQ(defaultReceiveDir(envOf({ { "HOME", home.path() } })), home / "T\xc3\xa9l\xc3\xa9" "chargements");
    EXPECT_EQ(defaultReceiveDir(envOf({ { "HOME", home.path() }, { "XDG_CONFIG_HOME", home / "nowhere" } })),
              home / "Downloads");
}

TEST(DefaultDirs, UserDirsFileEntries)
{
    struct Case {
        std::string text;
        std::optional<std::string> dir;
    };
    // "$HOME" becomes the second argument, here "/h". The last entry wins and a trailing slash
    // goes; a relative or unquoted value gives nullopt.
    const Case cases[] = {
        { "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads" },
        { "  XDG_DOWNLOAD_DIR = \"/mnt/dl/\"  \n", "/mnt/dl" },
        { "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/h/b" },
        { "#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt },
        { "XDG_DOWNLOAD_DIR=\"relative/x\"\n", std::nullopt },
        { "XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt },
        { "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadDirFromUserDirs(c.text, "/h"), c.dir) << c.text;
}
