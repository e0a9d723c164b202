// Every way of sending, turned into one text push or one batch of files: the composer, picked
// photos and files, dropped or pasted URIs, local paths (dropped, opened with the program or
// copied), shared items and the shared files that waited for a peer.
#include "app/local_files.h"
#include "app/send_errors.h"
#include "app/sender.h"
#include "app/zelvi_app.h"

#include "app/debug_text.h"
#include "app/file_url.h"
#include "app/formatting.h"
#include "locales/messages.h"
#include "zelvipipe/clipkey.h"
#include "zelvipipe/debug_log.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/text.h"

#include <QPointer>
#include <QUrl>

#include <ctime>
#include <sys/stat.h>

namespace zelvi {

using zelvipipe::OutgoingFile;

namespace {

// The time limit of one text push, far shorter than the 3600 seconds Sender gives a file batch.
constexpr auto kTextDeadline = std::chrono::seconds(6);
constexpr int kMaxPickedPhotos = 30;
constexpr int kMaxPickedFiles = 100;

// "photo-093015.jpg" at the local time of day.
std::string photoName(std::chrono::system_clock::time_point at)
{
    // localtime_r fills the caller's tm rather than a shared static one, so other threads cannot
    // overwrite the result. The usual name has 16 characters and fits the buffer with its
    // terminator.
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "photo-%02d%02d%02d.jpg", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Takes pf by value so that its strings and its Open function are moved on, not copied. The
// modification time comes separately because the callers differ: picked files pass the platform's
// time, dropped URIs pass 0.
OutgoingFile fromPlatform(shell::PlatformFile pf, std::int64_t modUnix, bool clipboard)
{
    OutgoingFile f;
    f.Name = std::move(pf.Name);
    f.Size = pf.Size;
    f.ModUnix = modUnix;
    f.MIME = std::move(pf.MIME);
    f.Clipboard = clipboard;
    f.Open = std::move(pf.Open);
    return f;
}

} // namespace

// A guard for the start of a send: true means the user has been warned and the caller must stop.
// It reads peers_ directly, so calling it inside an effect notes no dependency on the peer list.
bool ZelviApp::warnWithoutPeers(bool withHaptic)
{
    if (!peers_.empty())
        return false;
    if (withHaptic)
        haptic(8);
    toaster_->show(ToastType::Warning, NoTargetPeer(scope()));
    return true;
}

std::string ZelviApp::friendlySendError(const std::optional<zelvipipe::Error>& error) const
{
    // The zelvi:: qualifier is needed, because inside the class the plain name finds this member
    // instead of the free function.
    return zelvi::friendlySendError(scope(), error);
}

void ZelviApp::submitDraftText()
{
    // Held in a string of its own, because setDraftText("") below replaces draftText_ before the
    // text is used.
    const std::string text(zelvipipe::trimSpace(draftText_));
    if (text.empty())
        return; // the composer keeps its text
    // Cleared before the guard is asked, so the composer also empties when AllowManualSend refuses
    // the text.
    setDraftText("");
    if (clip_->AllowManualSend(zelvipipe::CanonicalTextKey(text), false))
        pushTextNow(text, true, false);
}

// Pushes text from a worker thread and posts the outcome back, since the feed, toasts and haptics
// belong to the UI thread. `interactive` decides whether the user gets toasts and haptics,
// `isAuto` is handed on to the link, and `secret` keeps a sent text out of the feed.
void ZelviApp::pushTextNow(const std::string& raw, bool interactive, bool isAuto, bool secret)
{
    const std::string text(zelvipipe::trimSpace(raw));
    if (text.empty())
        return;
    if (peers_.empty()) {
        if (interactive)
            warnWithoutPeers(false);
        return;
    }
    // Target and bus are fixed here and captured by value: a later change of selection does not
    // redirect this push, and the shared pointer keeps the Bus alive until the call returns.
    const Target target = selectedTarget();
    auto bus = currentBus();
    if (!bus)
        return;
    spawn([this, bus, target, text, interactive, isAuto, secret] {
        zelvipipe::nameThisThread("zelvi-text");
        auto status = bus->PushClipText(lifetime_.withTimeout(kTextDeadline), text, isAuto, target.ID);
        // A push the link suppressed as an echo ends quietly, with no toast and no feed entry,
        // even when it was interactive.
        if (!status && status.error().is(zelvipipe::errEchoSuppressed()))
            return;
        post([this, status = std::move(status), target, text, interactive, secret] {
            if (!status) {
                zelvipipe::debugLog(
                    "app: text to ", debugText(target.Label), ": ", debugText(status.error().message()));
                if (interactive) {
                    haptic(9);
                    toaster_->show(ToastType::Error, friendlySendError(status.error()));
                }
                return;
            }
            feedItem item;
            item.ID = zelvipipe::RandomHex(6);
            item.Kind = "text";
            item.Direction = "out";
            item.PeerAlias = target.Label;
            item.Title = singleLinePreview(text, 48);
            item.Text = text;
            item.At = unixNow();
            if (!secret) // a password manager's secret is sent but never recorded
                prependFeed(std::move(item));
            if (interactive) {
                haptic(7);
                toaster_->show(ToastType::Success, SentText(scope(), target.Label));
            }
        });
    });
}

void ZelviApp::pickAndSendPhotos()
{
    if (warnWithoutPeers(true))
        return;
    // The picker may answer after the application object is gone. QPointer then reads as null,
    // where a captured `this` would dangle.
    QPointer<ZelviApp> self(this);
    shell_.files->pickPhotos(SendPhotos(scope()), kMaxPickedPhotos, [self](std::vector<shell::PickedPhoto> photos) {
        if (!self)
            return;
        std::vector<OutgoingFile> files;
        std::vector<std::string> paths;
        for (auto& photo : photos) {
            if (photo.Data.empty())
                continue;
            OutgoingFile f;
            f.Name = photo.Name.empty() ? photoName(self->shell_.timers->wallNow()) : photo.Name;
            f.MIME = photo.MIME.empty() ? zelvipipe::GuessMIME(f.Name) : photo.MIME;
            // Pushed even when empty, because startBatch matches paths[i] to files[i]. If the
            // second of three photos cannot be cached, the list is {"a", "", "c"}; leaving the gap
            // out would give the third photo's path to the second. Caching and the size below both
            // need photo.Data before it is moved into the reader.
            paths.push_back(self->cacheBytes(f.Name, photo.Data)); // "" when it could not be written
            f.Size = static_cast<std::int64_t>(photo.Data.size());
            f.ModUnix = photo.ModUnix;
            f.Open = openBytes(std::move(photo.Data)); // the reader owns its copy
            files.push_back(std::move(f));
        }
        if (!files.empty())
            self->sendOutgoingFilesWithPaths(std::move(files), std::move(paths));
    });
}

void ZelviApp::pickAndSendFiles()
{
    if (warnWithoutPeers(true))
        return;
    QPointer<ZelviApp> self(this);
    shell_.files->pickFiles(
        SendFiles(scope()), kMaxPickedFiles, [self](std::vector<shell::PlatformFile> picked, const std::string& error) {
            // A picker error and an empty choice both end without a message.
            if (!self || !error.empty() || picked.empty())
                return;
            std::vector<OutgoingFile> files;
            for (auto& pf : picked) {
                // Read before the call, because the order in which arguments are evaluated is not
                // fixed and pf is moved from in the same call.
                const std::int64_t mod = pf.ModUnix;
                files.push_back(fromPlatform(std::move(pf), mod, false));
            }
            self->sendOutgoingFilesWithPaths(std::move(files), {});
        });
}

void ZelviApp::dropURIsAndSend(const QVariantList& uris, bool clipboard)
{
    std::vector<std::string> list;
    for (const QVariant& v : uris) {
        // A url keeps its percent-escapes as encoded; a string is taken as written.
        if (v.metaType() == QMetaType::fromType<QUrl>())
            list.push_back(v.toUrl().toEncoded().toStdString());
        else
            list.push_back(v.toString().toStdString());
    }
    dropURIsAndSend(list, clipboard);
}

// Sorts the URIs into local paths, which still have to be scanned, and files the platform opens
// itself. A URI that is neither is skipped. The clipboard guard is asked about the local paths
// only.
void ZelviApp::dropURIsAndSend(const std::vector<std::string>& uris, bool clipboard)
{
    if (uris.empty())
        return;
    std::vector<std::string> paths;
    std::vector<OutgoingFile> platformFiles;
    for (const auto& uri : uris) {
        if (auto path = fileURLToPath(uri)) {
            paths.push_back(std::move(*path));
        } else if (auto pf = shell_.files->openURI(uri)) {
            platformFiles.push_back(fromPlatform(std::move(*pf), 0, clipboard));
        }
    }
    // One batch for the whole drop, the platform's files first: two would race, and the second
    // would cancel the first.
    if (!paths.empty() && (!clipboard || clip_->AllowManualSend(zelvipipe::CanonicalFilesKey(paths), true))) {
        scanAndSend(std::move(platformFiles), std::move(paths), clipboard, false);
        return;
    }
    // Reached when there were no local paths or the guard refused them. A paste of two refused
    // paths and one platform file therefore still sends the platform file.
    if (!platformFiles.empty())
        sendOutgoingFilesWithPaths(std::move(platformFiles), {});
}

void ZelviApp::sendLocalPaths(std::vector<std::string> paths, bool clipboard, bool isAuto)
{
    scanAndSend({}, std::move(paths), clipboard, isAuto);
}

// Collects the files behind `paths` on a worker thread, puts them after `first` and sends all as
// one batch from the UI thread. `paths` must not be empty, because `first` would be dropped with
// it; a caller that has only opened files calls sendOutgoingFilesWithPaths directly.
void ZelviApp::scanAndSend(std::vector<OutgoingFile> first, std::vector<std::string> paths, bool clipboard, bool isAuto)
{
    if (paths.empty())
        return;
    spawn([this, first = std::move(first), paths = std::move(paths), clipboard, isAuto]() mutable {
        zelvipipe::nameThisThread("zelvi-scan");
        LocalBatch batch;
        // Only clipboard paths can be suppressed, and only while there is a bus to ask.
        // Suppression leaves `batch` empty, but the files in `first` still go out.
        const auto bus = currentBus();
        if (!clipboard || !bus || !bus->ShouldSuppressClipFiles(paths, isAuto))
            batch = collectLocalFiles(paths, clipboard, lifetime_);
        if (batch.files.empty() && first.empty())
            return;
        // Files without a local path stand first, so the paths keep their places with "".
        std::vector<std::string> localPaths(first.size());
        // With two files in `first` and the scanned paths /a and /b, this gives {"", "", "/a",
        // "/b"}, in step with the joined file list below.
        localPaths.insert(localPaths.end(), batch.paths.begin(), batch.paths.end());
        first.insert(
            first.end(), std::make_move_iterator(batch.files.begin()), std::make_move_iterator(batch.files.end()));
        post([this, files = std::move(first), localPaths = std::move(localPaths)]() mutable {
            sendOutgoingFilesWithPaths(std::move(files), std::move(localPaths));
        });
    });
}

// An item without a path is text and is pushed at once; the files are gathered into one batch,
// since separate batches would cancel each other.
void ZelviApp::handleSharedItems(const std::vector<shell::SharedItem>& items)
{
    std::vector<OutgoingFile> files;
    for (const auto& item : items) {
        if (item.Path.empty()) {
            if (!zelvipipe::trimSpace(item.Text).empty()
                && clip_->AllowManualSend(zelvipipe::CanonicalTextKey(item.Text), false))
                pushTextNow(item.Text, true, false);
            continue;
        }
        struct stat st { };
        // stat follows symbolic links, so a link to a regular file passes, while folders and
        // missing paths are skipped.
        if (::stat(item.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        OutgoingFile f;
        f.Name = item.Name.empty() ? lastElement(item.Path) : item.Name;
        f.Size = static_cast<std::int64_t>(st.st_size);
        f.MIME = item.MIME;
        f.Open = openLocalFile(item.Path);
        files.push_back(std::move(f));
    }
    if (files.empty())
        return;
    // Both conditions matter: startBatch returns without sending when either the peers or the bus
    // is missing, so the files are queued instead, until flushPendingShares takes them.
    if (!peers_.empty() && currentBus())
        sendOutgoingFilesWithPaths(std::move(files), {});
    else
        sender_->addPending(std::move(files));
}

void ZelviApp::flushPendingShares()
{
    // Checked before takePending, which empties the queue: files taken too early would be lost in
    // startBatch.
    if (peers_.empty() || !currentBus())
        return;
    if (auto files = sender_->takePending(); !files.empty())
        sendOutgoingFilesWithPaths(std::move(files), {});
}

void ZelviApp::sendOutgoingFilesWithPaths(std::vector<OutgoingFile> files, std::vector<std::string> paths)
{
    // Call this on the UI thread, as startBatch changes state that belongs to it; scanAndSend gets
    // there through post().
    sender_->startBatch(std::move(files), std::move(paths));
}

void ZelviApp::cancelTransfer()
{
    sender_->cancel();
}

} // namespace zelvi
