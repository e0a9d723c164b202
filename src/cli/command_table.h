// The commands of zelvi-cli, in the order the help lists them. A command is one entry here (its
// Command value, run function and help text), plus the options that apply to it (cli_options.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelvi::cli {

enum class Command { None, Daemon, Send, Text, Peers, Doctor };

struct CommandContext;

struct CommandEntry {
    Command id;
    std::string_view name;
    std::string_view operands; // as the usage line shows them: "PATH...", "TEXT"
    std::string_view summary; // one line for the general help
    int (*run)(CommandContext&);
    std::string (*help)(); // what the command does, for "COMMAND --help" and the manual
};

std::span<const CommandEntry> commandTable();
// Nothing for a word that names no command.
const CommandEntry* findCommand(std::string_view name);
// Every command but None has an entry.
const CommandEntry& entryOf(Command c);

std::string_view commandName(Command c);

// Bit masks of commands, for what an option applies to.
constexpr unsigned commandBit(Command c)
{
    return 1u << static_cast<unsigned>(c);
}
constexpr unsigned kAllCommands = ~commandBit(Command::None);
// The commands that run a node; the doctor runs a diagnosis of its own, which takes none of a
// node's settings.
constexpr unsigned kNodeCommands
    = commandBit(Command::Daemon) | commandBit(Command::Send) | commandBit(Command::Text) | commandBit(Command::Peers);

} // namespace zelvi::cli
