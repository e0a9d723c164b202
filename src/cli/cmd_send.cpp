// zelvi-cli send: one batch of files and folders to the targets, then exit.
#include "commands.h"
#include "exit_codes.h"
#include "folder_walk.h"

#include "zelvipipe/text.h"

#include <optional>
#include <utility>

namespace zelvi::cli {

using zelvipipe::concat;

namespace {

// The whole batch to each target in turn, with the link's window of streams in flight. A file
// that can no longer be opened is skipped (for every target) and the batch goes on from the file
// after it; a failed stream (a refusal, a lost link, Ctrl-C) ends it.
zelvipipe::Status sendEach(CommandContext& ctx, const zelvipipe::CancelToken& token, const OutgoingBatch& batch,
    const std::vector<zelvipipe::NodeID>& targets, SendSummary& summary)
{
    const size_t count = batch.files.size();
    const std::int64_t total = batch.totalBytes * static_cast<std::int64_t>(targets.size());
    std::vector<size_t> deliveredTo(count, 0);
    std::vector<bool> skipped(count, false);
    auto tally = [&] {
        for (size_t i = 0; i < count; ++i)
            if (deliveredTo[i] == targets.size()) {
                ++summary.files;
                summary.bytes += batch.files[i].Size;
            }
    };
    for (size_t t = 0; t < targets.size(); ++t) {
        size_t from = 0;
        while (from < count) {
            std::vector<zelvipipe::OutgoingFile> rest;
            std::vector<size_t> index; // of each file of `rest` in the batch
            std::optional<std::pair<size_t, zelvipipe::Error>> openFailure;
            std::int64_t at = batch.totalBytes * static_cast<std::int64_t>(t);
            for (size_t i = 0; i < count; ++i) {
                if (i < from) {
                    at += batch.files[i].Size;
                    continue;
                }
                if (skipped[i])
                    continue;
                zelvipipe::OutgoingFile f = batch.files[i];
                f.Open = [open = f.Open, i, &openFailure]() {
                    auto source = open();
                    if (!source)
                        openFailure.emplace(i, source.error());
                    return source;
                };
                rest.push_back(std::move(f));
                index.push_back(i);
            }
            if (rest.empty())
                break;
            size_t delivered = 0; // of `rest`, which are acknowledged in list order
            zelvipipe::Bus::SendReports reports {
                [&](std::int64_t done, std::int64_t) { ctx.out.batchProgress(at + done, total); },
                [&](size_t k) {
                    ++deliveredTo[index[k]];
                    ++delivered;
                },
            };
            auto st = ctx.node.bus().SendFilesReporting(token, rest, reports, targets[t]);
            if (st)
                break;
            // The batch's error is the open's only when every file before that one arrived.
            const bool openFailed = openFailure && delivered < index.size() && index[delivered] == openFailure->first;
            if (!openFailed || token.done()) {
                tally();
                return st;
            }
            const size_t bad = openFailure->first;
            ctx.out.note(concat("skipping ", batch.localPaths[bad], ": ", openFailure->second.message()));
            summary.skipped.emplace_back(batch.localPaths[bad], openFailure->second.message());
            skipped[bad] = true;
            from = bad + 1;
        }
    }
    tally();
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
