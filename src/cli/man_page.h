// The manual page zelvi-cli(1) in roff, made at build time from the sections of the help.
#pragma once

#include "help_text.h"

#include <string>
#include <string_view>

namespace zelvi::cli {

// The blocks of a help section as roff: paragraphs filled, list entries as tagged paragraphs
// with their term in bold, kept lines unfilled.
std::string roffBlocks(const std::vector<HelpBlock>& blocks);

std::string manPage(std::string_view version);

} // namespace zelvi::cli
