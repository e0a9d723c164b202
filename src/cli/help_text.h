// What `zelvi-cli --help`, `zelvi-cli COMMAND --help` and the manual page say. All three are
// built from the same sections, which list the commands and options of the parser's own tables.
#pragma once

#include "command_table.h"

#include <string>
#include <vector>

namespace zelvi::cli {

// One piece of a help section: a paragraph, an entry of a list (a term and its description),
// or lines kept exactly as they are.
struct HelpBlock {
    enum class Kind { Prose, Entry, Lines };
    Kind kind { Kind::Prose };
    std::string term; // of an entry
    std::string text; // the paragraph, the entry's description, or the lines
    size_t column { 26 }; // where an entry's description starts on a terminal
};

struct HelpSection {
    std::string title;
    std::vector<HelpBlock> blocks;
    bool subsection { false }; // a part of the section before it (the manual's commands and options)
};
using HelpPage = std::vector<HelpSection>;

HelpPage generalHelp();
HelpPage commandHelp(Command c);
// NAME, SYNOPSIS, DESCRIPTION, then the command and option sections, in the manual's order.
HelpPage manualSections();

// "Title:" and the blocks of each section, a blank line between sections, lines of at most
// 100 columns.
std::string renderHelp(const HelpPage& page);
// The general help for Command::None, else the help of that command.
std::string helpText(Command c);
// The two lines printed after a usage error.
std::string usageHint();

// What each command does, for its entry in the command table.
std::string daemonHelp();
std::string sendHelp();
std::string textHelp();
std::string peersHelp();
std::string doctorHelp();

} // namespace zelvi::cli
