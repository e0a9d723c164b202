// The desktop program's command line: its own options, Qt's options left to Qt with their
// values, and files made absolute for the running instance that receives them.
#include "program_args.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelvi {
namespace {

ProgramArgs parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "zelvi");
    return parseProgramArgs(static_cast<int>(args.size()), args.data(), "--at-login");
}

TEST(ProgramArgs, OptionsFilesAndQtsOwnOptions)
{
    const std::string cwd = std::filesystem::current_path().string();
    const struct {
        std::vector<const char*> args;
        bool version, help, atLogin;
        std::vector<std::string> files;
    } cases[] = {
        { {}, false, false, false, {} },
        { { "--version" }, true, false, false, {} },
        { { "-V" }, true, false, false, {} },
        { { "--help" }, false, true, false, {} },
        { { "--at-login" }, false, false, true, {} },
        { { "/tmp/a.txt", "b.txt" }, false, false, false, { "/tmp/a.txt", cwd + "/b.txt" } },
        { { "./x/../c.txt" }, false, false, false, { cwd + "/c.txt" } },
        { { "-platform", "xcb", "-display", ":1", "d.txt" }, false, false, false, { cwd + "/d.txt" } },
        { { "-reverse", "e.txt" }, false, false, false, { cwd + "/e.txt" } },
        { { "--platform", "xcb", "--reverse", "f.txt" }, false, false, false, { cwd + "/f.txt" } },
        { { "-qmljsdebugger=port:3768,block", "g.txt" }, false, false, false, { cwd + "/g.txt" } },
        { { "--qmljsdebugger=port:3768", "h.txt" }, false, false, false, { cwd + "/h.txt" } },
        { { "--", "--version", "-x" }, false, false, false, { cwd + "/--version", cwd + "/-x" } },
    };
    for (const auto& c : cases) {
        const auto a = parse(c.args);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(a.error, "");
        EXPECT_EQ(a.version, c.version);
        EXPECT_EQ(a.help, c.help);
        EXPECT_EQ(a.atLogin, c.atLogin);
        EXPECT_EQ(a.files, c.files);
    }
}

TEST(ProgramArgs, AnUnknownOptionIsAnError)
{
    // Qt's value of -qmljsdebugger is joined to it, and its options take one dash or two, no more.
    for (const char* bad : { "--verbose", "-q", "--at-logon", "-qmljsdebugger", "---reverse" })
        EXPECT_NE(parse({ "a.txt", bad }).error.find(bad), std::string::npos) << bad;
}

} // namespace
} // namespace zelvi
