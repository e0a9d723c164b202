// zelvi-cli send: one batch of files and folders to the target, then exit.
#include "commands.h"
#include "exit_codes.h"
#include "folder_walk.h"

#include "zelvipipe/text.h"

#include <atomic>
#include <thread>

namespace zelvi::cli {

using zelvipipe::concat;

int runSend(CommandContext& ctx)
{
    OutgoingBatch batch = collectOutgoing(ctx.opts.operands);
    for (const auto& s : batch.skipped)
        ctx.out.note(concat("skipping ", s));
    if (batch.files.empty()) {
        ctx.out.error("nothing to send: no regular files in the given paths");
        return kExitFailure;
    }
    if (auto failed = startNode(ctx))
        return *failed;
    int code = kExitOk;
    auto target = waitForTarget(ctx, &code);
    if (!target)
        return code;

    // No overall time limit: a silent peer ends its session (and so the batch) by itself, and
    // Ctrl-C cancels.
    const zelvipipe::CancelToken token = zelvipipe::CancelToken().child();
    zelvipipe::Status result;
    ctx.out.beginBatch(batch.files.front().Name);
    // Cancelling first ends the batch at its next chunk; stopping the Bus then aborts the
    // streams, and the receiver deletes its part files when the session ends.
    const auto interrupted = runUntilSignal(
        ctx,
        [&] {
            result = ctx.node.bus().SendFiles(
                token, batch.files, [&](std::int64_t done, std::int64_t total) { ctx.out.batchProgress(done, total); },
                target->id);
        },
        [&] { token.cancel(); });
    if (interrupted) {
        ctx.out.endBatch();
        return *interrupted;
    }
    ctx.out.endBatch();
    if (!result) {
        ctx.out.error(concat("sending failed: ", describeSendError(result.error())));
        return kExitFailure;
    }
    ctx.out.emit(sentEvent(batch.files.size(), batch.totalBytes, target->label, target->idText));
    return kExitOk;
}

} // namespace zelvi::cli
