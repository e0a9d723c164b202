#include "app/sender.h"

#include "app/debug_text.h"
#include "app/image_kind.h"
#include "app/local_files.h"
#include "app/zelvi_app.h"

#include "locales/messages.h"
#include "zelvipipe/debug_log.h"
#include "zelvipipe/filestore.h"

#include <algorithm>
#include <limits>

namespace zelvi {

using zelvipipe::OutgoingFile;

struct Sender::Batch {
    zelvipipe::CancelToken token;
    // Bytes of the whole batch (every target counted), as SendFiles reports them.
    std::atomic<std::int64_t> done { 0 };
    std::atomic<std::int64_t> total { 0 };
};

// What the completion needs of a batch once its thread is done.
struct Sender::Finished {
    zelvipipe::Status status;
    std::vector<OutgoingFile> files;
    std::vector<std::string> paths;
    std::string label;
};

namespace {

int percentOf(std::int64_t bytes, std::int64_t total)
{
    if (total <= 0 || bytes <= 0)
        return 0;
    if (bytes >= total)
        return 100;
    if (bytes <= std::numeric_limits<std::int64_t>::max() / 100)
        return static_cast<int>(bytes * 100 / total);
    return static_cast<int>(bytes / (total / 100 + 1)); // only past 92 PB
}

} // namespace

Sender::Sender(ZelviApp& app)
    : app_(app)
{
}

Sender::~Sender() = default;

void Sender::startBatch(std::vector<OutgoingFile> files, std::vector<std::string> paths)
{
    if (files.empty())
        return;
    if (app_.warnWithoutPeers(true))
        return;
    const Target target = app_.selectedTarget();
    auto bus = app_.currentBus();
    if (!bus)
        return;

    auto batch = std::make_shared<Batch>();
    batch->token = app_.lifetime().withTimeout(kBatchDeadline);
    std::int64_t bytes = 0;
    for (const auto& f : files)
        bytes += std::max<std::int64_t>(0, f.Size);
    // Until the link reports the exact figure: every target gets every file.
    batch->total = bytes * (target.ID.IsZero() ? static_cast<std::int64_t>(app_.peers().size()) : 1);
    {
        std::lock_guard lock(transferMu_);
        if (transferCancel_)
            transferCancel_->token.cancel(); // signals only; that batch's thread ends by itself
        transferCancel_ = batch;
    }

    activeProgress first;
    first.Name = lastElement(files.front().Name);
    first.Index = 1;
    first.Total = static_cast<int>(std::min<size_t>(files.size(), std::numeric_limits<int>::max()));
    first.Outgoing = true;
    shown_ = batch;
    lastFileName_ = files.front().Name;
    rate_.reset();
    rateKey_ = "out";
    show(std::move(first), 0, batch->total);

    app_.spawn([this, batch, bus, target, files = std::move(files), paths = std::move(paths)]() mutable {
        zelvipipe::nameThisThread("zelvi-send");
        auto counted = [&batch](std::int64_t done, std::int64_t total) {
            batch->done.store(done);
            batch->total.store(total);
        };
        auto status = bus->SendFiles(batch->token, files, counted, target.ID);
        Finished result { std::move(status), std::move(files), std::move(paths), target.Label };
        app_.post([this, batch, result = std::move(result)]() mutable { complete(batch, std::move(result)); });
        std::lock_guard lock(transferMu_);
        if (transferCancel_ == batch)
            transferCancel_.reset(); // a newer batch's handle stays
    });
}

void Sender::complete(const std::shared_ptr<Batch>& batch, Finished result)
{
    // A batch that a newer one replaced leaves the newer one's progress alone.
    if (shown_ == batch || !shown_) {
        shown_.reset();
        app_.setTransferring(nullptr);
    }
    if (!result.status) {
        zelvipipe::debugLog("app: batch of ", static_cast<int>(result.files.size()), " files to ",
            debugText(result.label), ": ", debugText(result.status.error().message()));
        if (result.status.error().is(zelvipipe::ErrorKind::Canceled))
            return;
        app_.haptic(9);
        app_.toaster()->show(ToastType::Error, app_.friendlySendError(result.status.error()));
        return;
    }
    // Only the newest entries survive the feed's cap, so older ones are not made at all.
    const std::int64_t now = app_.unixNow();
    const size_t from = result.files.size() > ZelviApp::kFeedCap ? result.files.size() - ZelviApp::kFeedCap : 0;
    for (size_t i = from; i < result.files.size(); ++i) {
        const OutgoingFile& f = result.files[i];
        feedItem item;
        item.ID = zelvipipe::RandomHex(6);
        item.Kind = isImagePath(f.Name) ? "image" : "file";
        item.Direction = "out";
        item.PeerAlias = result.label;
        item.Title = lastElement(f.Name);
        if (i < result.paths.size())
            item.Path = result.paths[i];
        item.Size = f.Size;
        item.At = now;
        app_.prependFeed(std::move(item));
    }
    app_.haptic(7);
    app_.toaster()->show(
        ToastType::Success, SentFile(app_.scope(), result.label), lastElement(result.files.front().Name));
}

void Sender::cancel()
{
    std::shared_ptr<Batch> running;
    {
        std::lock_guard lock(transferMu_);
        running.swap(transferCancel_);
    }
    if (running)
        running->token.cancel();
    shown_.reset();
    app_.setTransferring(nullptr);
    app_.haptic(8);
    app_.toaster()->show(ToastType::Info, TransferCanceledToast(app_.scope()));
}

void Sender::onProgress(const zelvipipe::TransferProgress& tp)
{
    const bool outgoing = tp.Direction == "out";
    // Reports still on their way from a batch that was cancelled or has ended.
    if (outgoing && !shown_)
        return;

    activeProgress next;
    next.Name = lastElement(tp.FileName);
    next.Percent = percentOf(tp.Bytes, tp.Total);
    next.Outgoing = outgoing;
    if (auto current = app_.transferring(); current && current->Outgoing == outgoing && current->Total > 1) {
        next.Total = current->Total;
        next.Index = current->Index;
        // Files of a folder may share a base name: the whole name tells them apart.
        if (tp.FileName != lastFileName_ && next.Index < next.Total)
            ++next.Index;
    }
    // The end of a file clears the bar, except between the files of a batch, where it would
    // lose the batch's position and flicker once per file.
    if (tp.Done && !(outgoing && next.Total > 1 && next.Index < next.Total)) {
        app_.setTransferring(nullptr);
        return;
    }

    lastFileName_ = tp.FileName;
    if (outgoing) {
        show(std::move(next), shown_->done.load(), shown_->total.load());
        return;
    }
    const std::string key = "in:" + tp.PeerAlias + "/" + tp.FileName;
    if (key != rateKey_) {
        rate_.reset();
        rateKey_ = key;
    }
    show(std::move(next), tp.Bytes, tp.Total);
}

void Sender::show(activeProgress record, std::int64_t done, std::int64_t total)
{
    rate_.add(app_.shell().timers->now(), done);
    const auto rate = rate_.bytesPerSecond();
    const auto left = secondsLeft(done, total, rate);
    record.BytesDone = done;
    record.BytesTotal = total;
    record.BytesPerSecond = rate.value_or(0);
    record.SecondsLeft = left.value_or(-1);
    record.Detail = formatRateDetail(app_.scope(), rate, left);
    app_.setTransferring(std::make_shared<const activeProgress>(std::move(record)));
}

void Sender::addPending(std::vector<OutgoingFile> files)
{
    std::lock_guard lock(pendingMu_);
    for (auto& f : files)
        pendingFiles_.push_back(std::move(f));
}

std::vector<OutgoingFile> Sender::takePending()
{
    std::vector<OutgoingFile> taken;
    std::lock_guard lock(pendingMu_);
    taken.swap(pendingFiles_);
    return taken;
}

} // namespace zelvi
