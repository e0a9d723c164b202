/*
 * Keeps one static array that the help list, the lookup by name and the lookup by Command value
 * all read, so a single entry makes a command known to each of them. The lookups scan it in order
 * and hand out pointers and references into it, which stay valid for the whole run.
 */
#include "command_table.h"

#include "commands.h"
#include "help_text.h"

#include <array>

namespace zelvi::cli {

namespace {

const std::array kCommands {
    CommandEntry {
        Command::Daemon, "daemon", "", "run a node until interrupted, printing events", runDaemon, daemonHelp },
    CommandEntry { Command::Send, "send", "PATH...", "start a node, wait for peers, send files and folders, exit",
        runSend, sendHelp },
    CommandEntry {
        Command::Text, "text", "TEXT", "start a node, wait for peers, push a clipboard text, exit", runText, textHelp },
    CommandEntry { Command::Peers, "peers", "", "start a node, discover for --wait seconds, list the peers, exit",
        runPeers, peersHelp },
    CommandEntry {
        Command::Doctor, "doctor", "", "explain why devices do or do not find each other", runDoctor, doctorHelp },
};

} // namespace

std::span<const CommandEntry> commandTable()
{
    return kCommands;
}

const CommandEntry* findCommand(std::string_view name)
{
    for (const auto& c : kCommands)
        if (c.name == name)
            return &c;
    return nullptr;
}

const CommandEntry& entryOf(Command c)
{
    for (const auto& e : kCommands)
        if (e.id == c)
            return e;
    return kCommands.front(); // not reached: every command has an entry
}

std::string_view commandName(Command c)
{
    // None has no entry: without this test entryOf would fall back to the first one and name it
    // "daemon".
    return c == Command::None ? std::string_view() : entryOf(c).name;
}

} // namespace zelvi::cli
