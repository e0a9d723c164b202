// What `zelvi-cli --help` and `zelvi-cli COMMAND --help` print.
#pragma once

#include "cli_options.h"

#include <string>

namespace zelvi::cli {

// The general help for Command::None, else the help of that command.
std::string helpText(Command c);

// The two lines printed after a usage error.
std::string usageHint();

} // namespace zelvi::cli
