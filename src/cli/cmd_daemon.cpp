// zelvi-cli daemon: a node that runs until Ctrl-C or SIGTERM, printing what happens.
#include "commands.h"
#include "exit_codes.h"

namespace zelvi::cli {

int runDaemon(CommandContext& ctx)
{
    if (auto failed = startNode(ctx))
        return *failed;
    // Without --connect endpoints there is nothing to do on a timer: the main thread sleeps until
    // a signal comes, so an idle daemon costs only its link threads.
    const auto limit = ctx.opts.connect.empty() ? std::chrono::milliseconds(-1)
                                                : std::chrono::milliseconds(kRedialEvery);
    for (;;) {
        switch (waitForEvent(ctx.signals, ctx.wakeup, limit)) {
        case Woken::Signal:
            if (ctx.signals.take() != 0) {
                ctx.signals.unblock();
                ctx.node.stop();
                return kExitOk;
            }
            break;
        case Woken::Timeout:
            ctx.node.redial();
            break;
        case Woken::Wakeup:
            break;
        }
    }
}

} // namespace zelvi::cli
