// zelvi-cli: a headless Zelvi node on the peer link alone.
#include "cli_node.h"
#include "cli_options.h"
#include "commands.h"
#include "event_printer.h"
#include "exit_codes.h"
#include "help_text.h"
#include "signal_watch.h"

#include <cstdio>
#include <string>
#include <vector>

#ifndef ZELVI_VERSION
#define ZELVI_VERSION "0"
#endif

using namespace zelvi::cli;

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parseArgs(args);
    if (!parsed) {
        std::fprintf(stderr, "zelvi-cli: %s\n%s", parsed.error().message().c_str(), usageHint().c_str());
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

    // Before any thread starts, so that every thread inherits the blocked signals.
    auto signals = SignalWatch::install();
    auto wakeup = Wakeup::create();
    if (!signals || !wakeup) {
        std::fprintf(stderr, "zelvi-cli: %s\n",
                     (!signals ? signals.error() : wakeup.error()).message().c_str());
        return kExitFailure;
    }
    EventPrinter printer(opts.json, EventPrinter::barWanted(opts.json));
    CliNode node(printer, *wakeup);
    CommandContext ctx { opts, printer, *signals, *wakeup, node, nullptr };
    int code = kExitFailure;
    switch (opts.command) {
    case Command::Daemon:
        code = runDaemon(ctx);
        break;
    case Command::Send:
        code = runSend(ctx);
        break;
    case Command::Text:
        code = runText(ctx);
        break;
    case Command::Peers:
        code = runPeers(ctx);
        break;
    case Command::Doctor:
        code = runDoctor(ctx);
        break;
    case Command::None:
        std::fputs(helpText(Command::None).c_str(), stderr);
        code = kExitUsage;
        break;
    }
    node.stop();
    return code;
}
