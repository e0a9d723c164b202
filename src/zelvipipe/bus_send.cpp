// The Bus's sending operations: file batches, clipboard text and clipboard images, to one peer
// or to every connected peer, one session after another on the caller's thread.
#include "bus.h"

#include "clipkey.h"
#include "text.h"

namespace zelvipipe {

namespace {
Error noPeers() { return Error("zelvipipe: no connected peers"); }
} // namespace

Status Bus::SendFiles(const CancelToken& token, const std::vector<OutgoingFile>& files,
                      const std::function<void(std::int64_t, std::int64_t)>& progress, const NodeID& target)
{
    const auto sessions = targetSessions(target);
    if (sessions.empty())
        return fail(noPeers());
    std::int64_t perSession = 0;
    for (const auto& f : files)
        perSession += f.Size;
    const std::int64_t total = perSession * static_cast<std::int64_t>(sessions.size());
    std::int64_t done = 0;

    for (auto s : sessions) {
        const std::string peerAlias = s->hello().Alias;
        for (const auto& f : files) {
            if (!f.Open)
                return fail(concat("zelvipipe: no source for ", f.Name));
            const std::int64_t before = done;
            auto perFile = [&](std::int64_t sent) {
                if (progress)
                    progress(before + sent, total);
                if (cfg_.OnProgress)
                    cfg_.OnProgress(TransferProgress { peerAlias, f.Name, "out", sent, f.Size, sent == f.Size });
            };
            // A file whose link was replaced under it is sent again, from the start, on the
            // replacement; the following files go there too.
            const StreamMeta meta { f.Clipboard ? StreamKindClipFile : StreamKindFile, f.Name, f.Size, f.ModUnix,
                f.MIME, f.Mode };
            auto st = sendWithResends(s, token, [&](PeerSession& on) -> Status {
                auto src = f.Open();
                if (!src)
                    return fail(src.error());
                auto sent = on.SendStream(token, **src, perFile, meta);
                (*src)->close();
                return sent;
            });
            if (!st)
                return st;
            done += f.Size;
            if (progress)
                progress(done, total);
        }
    }
    return {};
}

Status Bus::PushClipText(const CancelToken& token, const std::string& text, bool isAuto, const NodeID& target)
{
    if (!checkOutboundClip(CanonicalTextKey(text), isAuto))
        return fail(errEchoSuppressed());
    const auto sessions = targetSessions(target);
    if (sessions.empty())
        return fail(noPeers());
    Status first;
    for (auto s : sessions) {
        auto st = sendWithResends(s, token, [&](PeerSession& on) { return on.SendClipText(token, text); });
        if (!st && first)
            first = st;
    }
    return first;
}

Status Bus::PushClipImage(const CancelToken& token, const Bytes& png, bool isAuto, const NodeID& target)
{
    if (!checkOutboundClip(CanonicalImageKey(png), isAuto))
        return fail(errEchoSuppressed());
    const auto sessions = targetSessions(target);
    if (sessions.empty())
        return fail(noPeers());
    auto shared = std::make_shared<const Bytes>(png);
    Status first;
    const StreamMeta meta { StreamKindClipImage, "clipboard.png", static_cast<std::int64_t>(shared->size()), 0,
        "image/png" };
    for (auto s : sessions) {
        auto st = sendWithResends(s, token, [&](PeerSession& on) {
            BytesSource src(shared);
            return on.SendStream(token, src, nullptr, meta);
        });
        if (!st && first)
            first = st;
    }
    return first;
}

bool Bus::ShouldSuppressClipFiles(const std::vector<std::string>& paths, bool isAuto)
{
    return !checkOutboundClip(CanonicalFilesKey(paths), isAuto);
}

} // namespace zelvipipe
