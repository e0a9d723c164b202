// zelvi-cli send: one batch of files and folders to the targets, then exit.
#include "batch_send.h"
#include "commands.h"
#include "exit_codes.h"
#include "folder_walk.h"

#include "zelvipipe/text.h"

namespace zelvi::cli {

using zelvipipe::concat;

int runSend(CommandContext& ctx)
{
    OutgoingBatch batch = collectOutgoing(ctx.opts.operands);
    for (const auto& [path, reason] : batch.skipped)
        ctx.out.note(concat("skipping ", path, ": ", reason));
    if (batch.files.empty()) {
        ctx.out.error("nothing to send: no readable regular files in the given paths");
        return kExitFailure;
    }
    if (auto failed = startNode(ctx))
        return *failed;
    int code = kExitOk;
    auto target = waitForTarget(ctx, &code);
    if (!target)
        return code;

    SendSummary summary { 0, batch.files.size() + batch.skipped.size(), 0, target->label, target->idText,
        batch.skipped };
    // No overall time limit: a silent peer ends its session (and so the batch) by itself, and
    // Ctrl-C cancels.
    const zelvipipe::CancelToken token = zelvipipe::CancelToken().child();
    zelvipipe::Status result;
    ctx.out.beginBatch(batch.files.front().Name);
    // Cancelling first ends the batch at its next chunk; stopping the Bus then aborts the
    // streams, and the receiver deletes its part files when the session ends.
    const BatchReports reports {
        [&](std::int64_t done, std::int64_t total) { ctx.out.batchProgress(done, total); },
        [&](const std::string& path, const std::string& reason) {
            ctx.out.note(concat("skipping ", path, ": ", reason));
        },
    };
    const SendPass pass = [&](const zelvipipe::CancelToken& t, const std::vector<zelvipipe::OutgoingFile>& files,
                              const zelvipipe::Bus::SendReports& r, const zelvipipe::NodeID& to) {
        return ctx.node.bus().SendFilesReporting(t, files, r, to);
    };
    const auto interrupted = runUntilSignal(
        ctx,
        [&] {
            BatchOutcome outcome = sendBatch(token, batch, target->ids, pass, reports);
            result = std::move(outcome.status);
            summary.files = outcome.files;
            summary.bytes = outcome.bytes;
            summary.skipped.insert(summary.skipped.end(), outcome.skipped.begin(), outcome.skipped.end());
        },
        [&] { token.cancel(); });
    ctx.out.endBatch();
    if (interrupted)
        return *interrupted;
    if (!result)
        ctx.out.error(concat("sending failed: ", describeSendError(result.error())));
    ctx.out.emit(sentEvent(summary));
    return result && summary.files == summary.of ? kExitOk : kExitFailure;
}

} // namespace zelvi::cli
