// zelvi-cli peers: discover for a while, list the linked peers, exit.
#include "commands.h"
#include "exit_codes.h"

#include "zelvipipe/text.h"

namespace zelvi::cli {

int runPeers(CommandContext& ctx)
{
    if (auto failed = startNode(ctx))
        return *failed;
    const auto minPeers = ctx.opts.minPeers;
    auto outcome = waitForPeers(ctx, std::chrono::steady_clock::now() + ctx.opts.wait,
                                [&](const std::vector<zelvipipe::PeerInfo>& peers, auto) {
                                    return Readiness { minPeers && peers.size() >= static_cast<size_t>(*minPeers) };
                                });
    if (outcome.kind == WaitOutcome::Interrupted)
        return stopForSignal(ctx, outcome.signal);
    const auto peers = ctx.node.peers();
    ctx.out.emit(peersEvent(peers));
    if (peers.empty()) {
        ctx.out.note(zelvipipe::concat("no peer found within ", secondsText(ctx.opts.wait)));
        return kExitNoPeer;
    }
    return kExitOk;
}

} // namespace zelvi::cli
