// The Bus's sending operations: file batches, clipboard text and clipboard images, to one peer
// or to every connected peer, one session after another on the caller's thread; a batch keeps a
// window of streams in flight on each.
#include "bus.h"

#include "clipkey.h"
#include "text.h"

#include <deque>
#include <optional>

namespace zelvipipe {

using namespace bus_limits;

namespace {
Error noPeers()
{
    return Error("zelvipipe: no connected peers");
}
} // namespace

// What a batch has reported so far, across its sessions.
struct Bus::BatchProgress {
    const SendReports& reports;
    std::int64_t total { 0 };
    std::int64_t acked { 0 }; // bytes of the files acknowledged
    std::int64_t shown { 0 }; // the last figure given to the caller

    void show(std::int64_t done)
    {
        shown = done;
        if (reports.progress)
            reports.progress(done, total);
    }
};

Status Bus::SendFiles(const CancelToken& token, const std::vector<OutgoingFile>& files,
    const std::function<void(std::int64_t, std::int64_t)>& progress, const NodeID& target)
{
    return SendFilesReporting(token, files, SendReports { progress, nullptr }, target);
}

Status Bus::SendFilesReporting(
    const CancelToken& token, const std::vector<OutgoingFile>& files, const SendReports& reports, const NodeID& target)
{
    const auto sessions = targetSessions(target);
    if (sessions.empty())
        return fail(noPeers());
    std::int64_t perSession = 0;
    for (const auto& f : files)
        perSession += f.Size;
    BatchProgress batch { reports, perSession * static_cast<std::int64_t>(sessions.size()) };

    for (auto s : sessions) {
        // The files from the one whose link was replaced under it go again, from the start, on
        // the replacement; each file at most kMaxResends times.
        size_t from = 0;
        size_t failedAt = 0;
        const auto send = [&](PeerSession& on) {
            failedAt = from;
            return sendWindow(on, token, files, from, batch, &failedAt);
        };
        const auto progressed = [&] {
            const bool further = failedAt != from;
            from = failedAt;
            return further;
        };
        if (auto st = sendWithResends(s, token, send, progressed); !st)
            return st;
    }
    return {};
}

Status Bus::sendWindow(PeerSession& s, const CancelToken& token, const std::vector<OutgoingFile>& files, size_t from,
    BatchProgress& batch, size_t* failedAt)
{
    const std::string peerAlias = s.hello().Alias;
    // Cancelled by the first stream that fails, so that the one being queued stops at once.
    const CancelToken stop = token.child();
    struct InFlight {
        size_t index;
        std::shared_ptr<PeerSession::QueuedStream> stream;
    };
    std::deque<InFlight> window;
    std::optional<std::pair<size_t, Error>> failure;
    // Bytes handed to the link, counted from those acknowledged before this pass.
    std::int64_t queued = batch.acked;

    auto settleOldest = [&] {
        InFlight f = std::move(window.front());
        window.pop_front();
        if (auto st = s.awaitAck(token, *f.stream); !st) {
            failure.emplace(f.index, st.error());
            stop.cancel();
            return;
        }
        batch.acked += files[f.index].Size;
        if (batch.reports.delivered)
            batch.reports.delivered(f.index);
        batch.show(std::max(batch.shown, batch.acked));
    };

    for (size_t i = from; i < files.size() && !failure; ++i) {
        while (window.size() >= kStreamWindow && !failure)
            settleOldest();
        if (failure)
            break;
        const OutgoingFile& f = files[i];
        if (!f.Open) {
            failure.emplace(i, Error(concat("zelvipipe: no source for ", f.Name)));
            break;
        }
        auto src = f.Open();
        if (!src) {
            failure.emplace(i, src.error());
            break;
        }
        const std::int64_t before = queued;
        auto perFile = [&](std::int64_t sent) {
            batch.show(before + sent);
            if (cfg_.OnProgress)
                cfg_.OnProgress(TransferProgress { peerAlias, f.Name, "out", sent, f.Size, sent == f.Size });
        };
        const StreamMeta meta { f.Clipboard ? StreamKindClipFile : StreamKindFile, f.Name, f.Size, f.ModUnix, f.MIME,
            f.Mode };
        auto q = s.queueStream(stop, **src, perFile, meta, stop);
        (*src)->close();
        if (!q) {
            // Stopped by a failure of its own session: the link closed under it, as for the
            // streams already queued.
            const bool linkLost = stop.done() && !token.done() && s.isClosed();
            failure.emplace(i, linkLost ? errClosed() : q.error());
            break;
        }
        queued += f.Size;
        window.push_back(InFlight { i, std::move(*q) });
    }
    // The files before the failure (all of them, without one) are settled in list order; a
    // failure among them is the earlier one and takes the place of the later.
    while (!window.empty() && (!failure || window.front().index < failure->first))
        settleOldest();
    for (auto& f : window)
        s.abandon(*f.stream);
    if (!failure)
        return {};
    *failedAt = failure->first;
    return fail(failure->second);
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
