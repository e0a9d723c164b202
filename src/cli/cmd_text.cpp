// zelvi-cli text: one clipboard text to the target, then exit.
#include "commands.h"
#include "exit_codes.h"

#include "zelvipipe/text.h"
#include "zelvipipe/wire.h"

#include <iostream>
#include <iterator>

namespace zelvi::cli {

using zelvipipe::concat;

namespace {

// What the desktop app allows a text push, and the largest text a clipboard-text frame carries.
constexpr auto kTextTimeout = std::chrono::seconds(6);
constexpr size_t kMaxText = zelvipipe::kMaxFramePayload;

// The text to each target; the first failure is returned after every target was served.
zelvipipe::Status pushToEach(zelvipipe::Bus& bus, const zelvipipe::CancelToken& token, const std::string& text,
    const std::vector<zelvipipe::NodeID>& targets)
{
    zelvipipe::Status first;
    for (const auto& id : targets)
        if (auto st = bus.PushClipText(token, text, false, id); !st && first)
            first = st;
    return first;
}

} // namespace

int runText(CommandContext& ctx)
{
    std::string raw = ctx.opts.operands.at(0);
    if (raw == "-")
        raw.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    const std::string text(zelvipipe::trimSpace(raw));
    if (text.empty()) {
        ctx.out.error("the text is blank; nothing to send", true);
        return kExitUsage;
    }
    // The link drops a longer text without an error; refusing it here keeps that from reading as
    // a success.
    if (text.size() > kMaxText) {
        ctx.out.error(concat("the text has ", static_cast<long long>(text.size()), " bytes; at most ",
                             static_cast<long long>(kMaxText), " can be sent"));
        return kExitFailure;
    }
    if (auto failed = startNode(ctx))
        return *failed;
    int code = kExitOk;
    auto target = waitForTarget(ctx, &code);
    if (!target)
        return code;

    const zelvipipe::CancelToken token = zelvipipe::CancelToken().withTimeout(kTextTimeout);
    zelvipipe::Status result;
    if (auto interrupted = runUntilSignal(
            ctx, [&] { result = pushToEach(ctx.node.bus(), token, text, target->ids); }, [&] { token.cancel(); }))
        return *interrupted;
    if (!result) {
        ctx.out.error(concat("sending the text failed: ", describeSendError(result.error())));
        return kExitFailure;
    }
    ctx.out.emit(textSentEvent(text.size(), target->label, target->idText));
    return kExitOk;
}

} // namespace zelvi::cli
