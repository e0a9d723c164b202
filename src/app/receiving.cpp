// Receiving: what peers sent is put on the local clipboard where it belongs, recorded in the
// feed and announced by haptics, a toast and, while no window of the application is active, a
// system notification. UI thread only.
#include "app/clip_cache.h"
#include "app/formatting.h"
#include "app/image_kind.h"
#include "app/local_clipboard.h"
#include "app/zelvi_app.h"
#include "zelvipipe/mono_clock.h"

#include "locales/messages.h"
#include "zelvipipe/debug_log.h"
#include "zelvipipe/filestore.h"

#include <QPointer>

#include <filesystem>

namespace zelvi {

using zelvipipe::monoNanos;

namespace {

// Preview lengths passed to singleLinePreview for received text: 48 for the feed title, 90 for the
// notification body, 44 for the toast.
constexpr int kFeedPreview = 48;
constexpr int kNotificationPreview = 90;
constexpr int kToastPreview = 44;

std::string baseName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::int64_t ZelviApp::unixNow() const
{
    // Reads the shell's wall clock, not the monotonic one used in the debug lines, and drops the
    // fraction of a second.
    return std::chrono::duration_cast<std::chrono::seconds>(shell_.timers->wallNow().time_since_epoch()).count();
}

// The whole text goes to the clipboard, the feed item's Text and the signal; only the title and
// the two announcements use shortened, single-line forms.
void ZelviApp::onRemoteClipText(const zelvipipe::PeerInfo& from, const std::string& text)
{
    zelvipipe::debugLog("clip: t=", monoNanos(), " writing text");
    writeLocalClipboardText(text);
    prependFeed(feedItem { .ID = zelvipipe::RandomHex(6),
        .Kind = "text",
        .Direction = "in",
        .PeerAlias = from.Alias,
        .Title = singleLinePreview(text, kFeedPreview),
        .Text = text,
        .At = unixNow() });
    haptic(7);
    const std::string title = ReceivedText(scope(), from.Alias);
    notifyIfBackground(shell::Notification {
        "clip-" + zelvipipe::RandomHex(4), title, singleLinePreview(text, kNotificationPreview) });
    toaster_->show(ToastType::Success, title, singleLinePreview(text, kToastPreview));
    emit clipTextReceived(from, text);
    zelvipipe::debugLog("clip: t=", monoNanos(), " announced text");
}

void ZelviApp::onRemoteClipImage(const zelvipipe::PeerInfo& from, const zelvipipe::Bytes& png)
{
    // One copy serves both the clipboard write and the file write, which may still be running
    // after this call has returned and the caller's reference is no longer valid.
    auto shared = std::make_shared<const zelvipipe::Bytes>(png);
    localClipboard_->writeLocalClipboardImage(shared);
    // A large image takes a while to write; the file is written off the UI thread, and the
    // announcement follows once it is there.
    const std::string folder = prefs_.SaveClipImageToDownloads ? receiveDir() : std::string();
    const std::string cache = clipCacheDir();
    // Taken once, so that the saved or cached file carries the time of arrival, however long the
    // background work waits.
    const auto now = shell_.timers->wallNow();
    spawn([this, from, shared, folder, cache, now] {
        // The receive folder is tried only when the preference gave one. An empty path, from no
        // folder or a failed save, falls through to the cache.
        std::string path = folder.empty() ? std::string() : saveClipboardImageTo(folder, *shared, now);
        if (path.empty())
            path = zelvi::cacheBytes(cache, clipboardImageName(now), *shared, now);
        // Back to the UI thread, as the feed and the toaster belong to it. The feed item's At is
        // therefore the time of the announcement, not the arrival time in now.
        post([this, from, path, size = static_cast<std::int64_t>(shared->size())] {
            const std::string title = ClipboardImageTitle(scope(), formatSize(size));
            prependFeed(feedItem { .ID = zelvipipe::RandomHex(6),
                .Kind = "image",
                .Direction = "in",
                .PeerAlias = from.Alias,
                .Title = title,
                .Path = path,
                .Size = size,
                .At = unixNow() });
            haptic(7);
            const std::string heading = ReceivedImage(scope(), from.Alias);
            notifyIfBackground(shell::Notification { "img-" + zelvipipe::RandomHex(4), heading, title });
            toaster_->show(ToastType::Success, heading);
        });
    });
    // Sent without waiting for the file, so a listener cannot count on the feed item being there
    // yet.
    emit clipImageReceived(from, png);
}

void ZelviApp::onRemoteFile(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& file)
{
    setTransferring(nullptr);
    // Only a file that the sender marked as clipboard content, that has a path, and that arrives
    // on a desktop goes to the clipboard. Any other file is just recorded and announced.
    if (file.Clipboard && !file.Path.empty() && shell_.env->isDesktop())
        writeLocalClipboardFiles({ file.Path });
    const std::string name = baseName(file.Path);
    prependFeed(feedItem { .ID = zelvipipe::RandomHex(6),
        .Kind = isImagePath(file.Path) ? "image" : "file",
        .Direction = "in",
        .PeerAlias = from.Alias,
        .Title = name,
        .Path = file.Path,
        .Size = file.Size,
        .At = unixNow() });
    haptic(7);
    const std::string title = ReceivedFile(scope(), from.Alias);
    notifyIfBackground(shell::Notification { "file-" + zelvipipe::RandomHex(4), title, name });
    toaster_->show(ToastType::Success, title, name);
    emit fileReceived(from, file);
}

void ZelviApp::notifyIfBackground(const shell::Notification& n)
{
    const shell::Lifecycle state = shell_.env->lifecycle();
    // Inactive still gets a notification: the window may be visible, but the user is working
    // elsewhere.
    if (state == shell::Lifecycle::Active)
        return;
    zelvipipe::debugLog(
        "app: notification ", n.ID, state == shell::Lifecycle::Inactive ? " while inactive" : " in the background");
    // The answer comes through a callback and is not waited for; the notification below is handed
    // over either way.
    ensureNotificationPermission();
    // The argument is const, so a copy is made to force Silent on, whatever the caller had set.
    shell::Notification silent = n;
    silent.Silent = true;
    shell_.notifications->show(silent);
}

void ZelviApp::ensureNotificationPermission()
{
    bool expected = false;
    // The exchange succeeds for the first caller only, so the permission is asked for at most once
    // in this object's life, even if two calls race.
    if (!notifRequested_.compare_exchange_strong(expected, true))
        return;
    QPointer<ZelviApp> self(this);
    shell_.notifications->notificationPermission(true, [self](shell::PermissionState state) {
        // The answer may come after the application object is gone; the QPointer is then null and
        // the answer is dropped. A state other than Denied clears the mark.
        if (self)
            self->setNotifDenied(state == shell::PermissionState::Denied);
    });
}

} // namespace zelvi
