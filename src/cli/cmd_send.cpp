// zelvi-cli send: one batch of files and folders to the targets, then exit.
#include "commands.h"
#include "exit_codes.h"
#include "folder_walk.h"

#include "zelvipipe/text.h"

namespace zelvi::cli {

using zelvipipe::concat;

namespace {

// Each file to every target, in order. A file that can no longer be opened is skipped and the
// batch goes on; a failed stream (a refusal, a lost link, Ctrl-C) ends it.
zelvipipe::Status sendEach(CommandContext& ctx, const zelvipipe::CancelToken& token, const OutgoingBatch& batch,
    const std::vector<zelvipipe::NodeID>& targets, SendSummary& summary)
{
    const auto perFile = static_cast<std::int64_t>(targets.size());
    const std::int64_t total = batch.totalBytes * perFile;
    std::int64_t before = 0;
    for (size_t i = 0; i < batch.files.size(); ++i) {
        zelvipipe::OutgoingFile f = batch.files[i];
        std::optional<zelvipipe::Error> openFailure;
        f.Open = [open = f.Open, &openFailure]() {
            auto source = open();
            if (!source)
                openFailure = source.error();
            return source;
        };
        zelvipipe::Status st;
        for (size_t t = 0; t < targets.size() && st; ++t) {
            const std::int64_t at = before + f.Size * static_cast<std::int64_t>(t);
            st = ctx.node.bus().SendFiles(
                token, { f }, [&](std::int64_t done, std::int64_t) { ctx.out.batchProgress(at + done, total); },
                targets[t]);
        }
        before += f.Size * perFile;
        if (st) {
            ++summary.files;
            summary.bytes += f.Size;
        } else if (openFailure && !token.done()) {
            ctx.out.note(concat("skipping ", batch.localPaths[i], ": ", openFailure->message()));
            summary.skipped.emplace_back(batch.localPaths[i], openFailure->message());
        } else {
            return st;
        }
    }
    return {};
}

} // namespace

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
    const auto interrupted = runUntilSignal(
        ctx, [&] { result = sendEach(ctx, token, batch, target->ids, summary); }, [&] { token.cancel(); });
    ctx.out.endBatch();
    if (interrupted)
        return *interrupted;
    if (!result)
        ctx.out.error(concat("sending failed: ", describeSendError(result.error())));
    ctx.out.emit(sentEvent(summary));
    return result && summary.files == summary.of ? kExitOk : kExitFailure;
}

} // namespace zelvi::cli
