// zelvi-cli: a headless Zelvi node on the peer link alone.
#include "cli_node.h"
#include "cli_options.h"
#include "command_table.h"
#include "commands.h"
#include "event_format.h"
#include "event_printer.h"
#include "exit_codes.h"
#include "help_text.h"
#include "signal_watch.h"

#include "zelvipipe/open_file_limit.h"

#include <cstdio>
#include <string>
#include <vector>

#ifndef ZELVI_VERSION
// Used when the build does not define a version.
#define ZELVI_VERSION "0"
#endif

using namespace zelvi::cli;

// Goes from parsing to set-up to the command's own run function, whose result becomes the exit
// code. Usage errors, help and version return before any signal handling or node exists.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parseArgs(args);
    if (!parsed) {
        std::fprintf(stderr, "zelvi-cli: %s\n%s", parsed.error().message().c_str(), usageHint().c_str());
        // No parsed options exist after a failure, so the raw arguments are searched for the JSON
        // switch. The message then goes to both streams: plain on stderr, as an event on stdout.
        if (wantsJson(args))
            std::printf("%s\n", jsonLine(errorEvent(parsed.error().message(), true)).c_str());
        return kExitUsage;
    }
    const CliOptions& opts = *parsed;
    if (opts.help) {
        std::fputs(helpText(opts.command).c_str(), stdout);
        return kExitOk;
    }
    if (opts.version) {
        std::printf("zelvi-cli %s\n", ZELVI_VERSION);
        return kExitOk;
    }

    zelvipipe::RaiseOpenFileLimit();
    // Before any thread starts, so that every thread inherits the blocked signals.
    auto signals = SignalWatch::install();
    auto wakeup = Wakeup::create();
    if (!signals || !wakeup) {
        std::fprintf(stderr, "zelvi-cli: %s\n", (!signals ? signals.error() : wakeup.error()).message().c_str());
        return kExitFailure;
    }
    if (opts.command == Command::None) { // not reached: parseArgs wants a command
        std::fputs(usageHint().c_str(), stderr);
        return kExitUsage;
    }
    EventPrinter printer(opts.json, opts.quiet, EventPrinter::barWanted(opts.json, opts.quiet));
    // Declared after the printer and wakeup it is given, so it is destroyed before them.
    CliNode node(printer, *wakeup);
    CommandContext ctx { opts, printer, *signals, *wakeup, node, nullptr };
    const int code = entryOf(opts.command).run(ctx);
    // Stops the node whatever code the command returned, while everything in ctx is still alive.
    node.stop();
    return code;
}
