/*
 * Walks the argument list once and sorts each argument into a file, a flag of the program, or an
 * option left to Qt. The program's own options are tested before Qt's. The first unknown option
 * ends the walk, and the result then carries the error beside whatever was gathered before it.
 */
#include "program_args.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <string_view>

namespace zelvi {

namespace {

// The options of Qt's application object that take a value (Qt also reads them with two dashes).
constexpr std::array<std::string_view, 13> kQtValueOptions { "-platform", "-platformpluginpath", "-platformtheme",
    "-plugin", "-display", "-style", "-stylesheet", "-session", "-name", "-title", "-qwindowgeometry", "-qwindowtitle",
    "-qwindowicon" };
constexpr std::array<std::string_view, 5> kQtFlags { "-reverse", "-widgetcount", "-nograb", "-dograb", "-sync" };
// Qt's one option whose value is joined to it: -qmljsdebugger=port:N[,block].
constexpr std::string_view kQtJoinedOption = "-qmljsdebugger=";

bool listed(std::span<const std::string_view> names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string absolute(const std::string& path)
{
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    // Normalising works on the text alone: "/home/a/../b" becomes "/home/b" without following
    // links. On an error the path stays as given.
    return ec ? path : abs.lexically_normal().string();
}

} // namespace

ProgramArgs parseProgramArgs(int argc, const char* const* argv, const std::string& atLoginFlag)
{
    ProgramArgs out;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" counts as a file name, and after "--" so does "-x".
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            if (!a.empty())
                out.files.push_back(absolute(a));
        } else if (a == "--") {
            onlyFiles = true;
        } else if (a == "--version" || a == "-V") {
            out.version = true;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == atLoginFlag) {
            out.atLogin = true;
        } else {
            std::string_view qtName = a;
            // Lets one table serve both spellings: "--platform" is looked up as "-platform".
            if (qtName.starts_with("--"))
                qtName.remove_prefix(1);
            if (listed(kQtValueOptions, qtName)) {
                // Skips the value so that it is not taken for a file: "-platform xcb a.txt" yields
                // a.txt alone. A missing value simply ends the loop.
                ++i;
            } else if (!listed(kQtFlags, qtName) && !qtName.starts_with(kQtJoinedOption)) {
                out.error = "unknown option " + a;
                return out;
            }
        }
    }
    return out;
}

} // namespace zelvi
