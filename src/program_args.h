// The command line of the desktop program: --version, --help, the login item's flag and the
// files to send. Options of Qt's own ("-platform xcb", "-display :1") are left to Qt, with their
// values. Files are made absolute here, since a running instance that receives them has a
// working directory of its own.
#pragma once

#include <string>
#include <vector>

namespace zelvi {

struct ProgramArgs {
    bool version { false };
    bool help { false };
    bool atLogin { false };
    std::vector<std::string> files;
    std::string error; // an unknown option; empty when the line is good
};

inline constexpr const char* kProgramUsage
    = "usage: zelvi [--at-login] [FILE...]\n"
      "       zelvi --version | --help\n"
      "Starts Zelvi, or hands the files to the Zelvi already running, which sends\n"
      "them to the device it sends to; without files it shows its window.\n";

ProgramArgs parseProgramArgs(int argc, const char* const* argv, const std::string& atLoginFlag);

} // namespace zelvi
