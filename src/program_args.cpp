#include "program_args.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace zelvi {

namespace {

// The options of Qt's application object that take a value.
constexpr std::array<std::string_view, 14> kQtValueOptions { "-platform", "-platformpluginpath", "-platformtheme",
    "-plugin", "-qmljsdebugger", "-display", "-style", "-stylesheet", "-session", "-name", "-title", "-qwindowgeometry",
    "-qwindowtitle", "-qwindowicon" };
constexpr std::array<std::string_view, 5> kQtFlags { "-reverse", "-widgetcount", "-nograb", "-dograb", "-sync" };

std::string absolute(const std::string& path)
{
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

} // namespace

ProgramArgs parseProgramArgs(int argc, const char* const* argv, const std::string& atLoginFlag)
{
    ProgramArgs out;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        } else if (std::find(kQtValueOptions.begin(), kQtValueOptions.end(), a) != kQtValueOptions.end()) {
            ++i;
        } else if (std::find(kQtFlags.begin(), kQtFlags.end(), a) == kQtFlags.end()) {
            out.error = "unknown option " + a;
            return out;
        }
    }
    return out;
}

} // namespace zelvi
