#include "app/clipboard_sync.h"

#include "app/clip_cache.h"
#include "app/file_url.h"
#include "app/formatting.h"
#include "app/zelvi_app.h"
#include "zelvipipe/mono_clock.h"

#include "locales/messages.h"
#include "zelvipipe/clipkey.h"
#include "zelvipipe/debug_log.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/text.h"

#include <QMetaObject>
#include <QPointer>

#include <sys/stat.h>

namespace zelvi {

using zelvipipe::debugLog;
using zelvipipe::microsSince;
using zelvipipe::monoNanos;
using Clock = std::chrono::steady_clock;

namespace {

// The local paths of the file URLs that the watcher sends by itself: regular files of at most
// kMaxAutoFileSize bytes.
std::vector<std::string> autoSendablePaths(const std::vector<std::string>& urls)
{
    std::vector<std::string> out;
    for (const auto& url : urls) {
        auto path = fileURLToPath(url);
        struct stat st { };
        if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_size <= ClipboardSync::kMaxAutoFileSize)
            out.push_back(std::move(*path));
    }
    return out;
}

bool blank(std::string_view text)
{
    return zelvipipe::trimSpace(text).empty();
}

} // namespace

// One poll between TryBeginRead and EndRead: it ends when the last step lets go of it, whichever
// step that is, also when a platform completion never comes and its function is dropped.
struct ClipboardSync::PollRead {
    PollRead(ClipboardSync& s, std::uint64_t e)
        : sync(&s)
        , guard(s.guard_)
        , epoch(e)
        , changesAtStart(s.changes_)
        , changedAt(s.lastChange_)
    {
    }
    ~PollRead()
    {
        guard->EndRead();
        if (sync && sync->changes_ != changesAtStart)
            sync->pollSoon();
    }
    void pushing(const char* what) const
    {
        if (zelvipipe::debugEnabled())
            debugLog("clip: t=", monoNanos(), " push ", what, ", ", microsSince(changedAt),
                " us after the change (read ", microsSince(started), " us)");
    }

    QPointer<ClipboardSync> sync;
    std::shared_ptr<clipGuard> guard;
    std::uint64_t epoch;
    std::uint64_t changesAtStart;
    Clock::time_point changedAt;
    Clock::time_point started { Clock::now() };
};

ClipboardSync::ClipboardSync(ZelviApp& app, std::shared_ptr<clipGuard> guard)
    : QObject(&app)
    , app_(app)
    , clipboard_(*app.shell().clipboard)
    , guard_(std::move(guard))
{
}

ClipboardSync::~ClipboardSync()
{
    stop();
}

void ClipboardSync::stop()
{
    if (started_ && !stopped_)
        clipboard_.setChangeHandler({});
    stopped_ = true;
}

void ClipboardSync::startClipboardWatcher()
{
    if (started_ || stopped_ || app_.shell().env->osName() == "ios")
        return;
    started_ = true;
    QPointer<ClipboardSync> self(this);
    clipboard_.setChangeHandler([self] {
        if (!self)
            return;
        ++self->changes_;
        self->lastChange_ = Clock::now();
        if (zelvipipe::debugEnabled())
            debugLog("clip: t=", monoNanos(), " changed");
        // At once, not queued: other listeners of the platform's change signal (text fields
        // asking whether they can paste) would otherwise read the clipboard first, each read a
        // trip to its owner. A poll already running refuses this one and runs again when it ends.
        if (!self->stopped_)
            self->pollClipboardOnce();
    });
    pollClipboardOnce();
    scheduleTimer();
}

void ClipboardSync::scheduleTimer()
{
    app_.shell().timers->runLater(kPollEvery, this, [this] {
        if (stopped_)
            return;
        pollClipboardOnce();
        scheduleTimer();
    });
}

void ClipboardSync::pollSoon()
{
    if (stopped_ || pollQueued_)
        return;
    pollQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pollQueued_ = false;
            if (!stopped_)
                pollClipboardOnce();
        },
        Qt::QueuedConnection);
}

void ClipboardSync::pollClipboardOnce()
{
    if (!app_.prefs().AutoClipboard || app_.peers().empty() || !app_.currentBus()) {
        std::weak_ptr<clipGuard> guard = guard_;
        clipboard_.changeCount([guard](std::int64_t count) {
            if (auto g = guard.lock())
                g->PassiveSyncChangeCount(count);
        });
        return;
    }
    const auto ticket = guard_->TryBeginRead();
    if (!ticket.ok)
        return;
    ++pollsRead_;
    if (zelvipipe::debugEnabled())
        debugLog("clip: t=", monoNanos(), " poll");
    auto read = std::make_shared<PollRead>(*this, ticket.epoch);
    QPointer<ClipboardSync> self(this);
    clipboard_.changeCount([self, read](std::int64_t count) {
        if (!self || !read->guard->ShouldInspectChangeCount(read->epoch, count))
            return;
        self->clipboard_.readSecret([self, read](bool secret) {
            if (!self)
                return;
            if (secret) {
                debugLog("clip: the content is marked secret; not pushed");
                return;
            }
            self->clipboard_.readFiles([self, read](std::vector<std::string> urls) {
                if (!self)
                    return;
                if (!urls.empty())
                    self->pollFiles(read, std::move(urls));
                else
                    self->pollImageOrText(read);
            });
        });
    });
}

void ClipboardSync::pollFiles(std::shared_ptr<PollRead> read, std::vector<std::string> urls)
{
    // When the clipboard lists files, its image and text are not looked at, even when none of
    // the files is sent.
    auto paths = std::make_shared<std::vector<std::string>>();
    keyOffThread(
        [urls = std::move(urls), paths] {
            *paths = autoSendablePaths(urls);
            return paths->empty() ? std::string() : zelvipipe::CanonicalFilesKey(*paths);
        },
        [this, read, paths](std::string key) {
            if (paths->empty() || !guard_->ClaimAutoOutbound(read->epoch, key))
                return;
            read->pushing("files");
            app_.sendLocalPaths(*paths, true, true);
        });
}

void ClipboardSync::pollImageOrText(std::shared_ptr<PollRead> read)
{
    QPointer<ClipboardSync> self(this);
    clipboard_.readImage([self, read](shell::ClipImage image) {
        if (!self)
            return;
        if (image.Error.empty() && image.OK && !image.PNG.empty()) {
            auto png = std::make_shared<const zelvipipe::Bytes>(std::move(image.PNG));
            self->keyOffThread([png] { return zelvipipe::CanonicalImageKey(*png); },
                [self, read, png](std::string key) {
                    if (!self || !self->guard_->ClaimAutoOutbound(read->epoch, key))
                        return;
                    read->pushing("image");
                    self->pushClipboardImageNow(png, false, true);
                });
            return;
        }
        self->clipboard_.readText([self, read](std::string raw) {
            const std::string text(zelvipipe::trimSpace(raw));
            if (!self || text.empty()
                || !self->guard_->ClaimAutoOutbound(read->epoch, zelvipipe::CanonicalTextKey(text)))
                return;
            read->pushing("text");
            self->app_.pushTextNow(text, false, true);
        });
    });
}

void ClipboardSync::keyOffThread(std::function<std::string()> compute, std::function<void(std::string)> then)
{
    app_.spawn([this, compute = std::move(compute), then = std::move(then)]() mutable {
        zelvipipe::nameThisThread("zelvi-clipkey");
        const auto started = Clock::now();
        std::string key = compute();
        compute = nullptr;
        if (zelvipipe::debugEnabled())
            debugLog("clip: t=", monoNanos(), " keyed in ", microsSince(started), " us off the UI thread");
        // The application joins this thread before this object goes; a call queued for it
        // after that is dropped.
        QMetaObject::invokeMethod(
            this, [then = std::move(then), key = std::move(key)] { then(key); }, Qt::QueuedConnection);
    });
}

void ClipboardSync::pushClipboardImageNow(SharedBytes png, bool interactive, bool isAuto, bool secret)
{
    if (!png || png->empty() || app_.peers().empty())
        return;
    const Target target = app_.selectedTarget();
    auto bus = app_.currentBus();
    if (!bus)
        return;
    const std::string cache = secret ? std::string() : app_.clipCacheDir();
    const auto now = app_.shell().timers->wallNow();
    auto token = app_.lifetime().withTimeout(kImagePushLimit);
    app_.spawn([this, bus, png, target, interactive, isAuto, secret, cache, now, token] {
        zelvipipe::nameThisThread("zelvi-image");
        auto status = bus->PushClipImage(token, *png, isAuto, target.ID);
        if (!status && status.error().is(zelvipipe::errEchoSuppressed()))
            return;
        // The cache copy is written here: a large image takes a while.
        std::string path;
        if (status && !secret)
            path = zelvi::cacheBytes(cache, clipboardImageName(now), *png, now);
        const auto size = static_cast<std::int64_t>(png->size());
        QMetaObject::invokeMethod(
            this,
            [this, status = std::move(status), path, target, size, interactive, secret] {
                if (!status) {
                    if (interactive) {
                        app_.haptic(9);
                        app_.toaster()->show(ToastType::Error, app_.friendlySendError(status.error()));
                    }
                    return;
                }
                if (!secret)
                    app_.prependFeed(feedItem { .ID = zelvipipe::RandomHex(6),
                        .Kind = "image",
                        .Direction = "out",
                        .PeerAlias = target.Label,
                        .Title = ClipboardImageTitle(app_.scope(), formatSize(size)),
                        .Path = path,
                        .Size = size,
                        .At = app_.unixNow() });
                if (interactive) {
                    app_.haptic(7);
                    app_.toaster()->show(ToastType::Success, SentText(app_.scope(), target.Label));
                }
            },
            Qt::QueuedConnection);
    });
}

void ClipboardSync::manualPushClipboard()
{
    if (app_.warnWithoutPeers(true))
        return;
    // Each step reads the clipboard only when the one before found nothing to send.
    QPointer<ClipboardSync> self(this);
    clipboard_.readSecret([self](bool secret) {
        if (!self)
            return;
        self->clipboard_.readFiles([self, secret](std::vector<std::string> urls) {
            if (!self)
                return;
            if (!urls.empty()) {
                self->app_.dropURIsAndSend(urls, true);
                return;
            }
            self->clipboard_.readImage([self, secret](shell::ClipImage image) {
                if (!self)
                    return;
                if (image.Error.empty() && image.OK && !image.PNG.empty()) {
                    self->manualImage(std::make_shared<const zelvipipe::Bytes>(std::move(image.PNG)), secret);
                    return;
                }
                self->clipboard_.readItems([self, secret](std::vector<shell::ClipItem> items, std::string error) {
                    if (!self || (error.empty() && self->pushClipboardItems(items, secret)))
                        return;
                    self->clipboard_.readText([self, secret](std::string text) {
                        if (!self)
                            return;
                        if (blank(text)) {
                            self->app_.toaster()->show(ToastType::Info, ClipboardEmpty(self->app_.scope()));
                            return;
                        }
                        if (self->guard_->AllowManualSend(zelvipipe::CanonicalTextKey(text), true))
                            self->app_.pushTextNow(text, true, false, secret);
                    });
                });
            });
        });
    });
}

void ClipboardSync::manualImage(SharedBytes png, bool secret)
{
    QPointer<ClipboardSync> self(this);
    keyOffThread([png] { return zelvipipe::CanonicalImageKey(*png); },
        [self, png, secret](std::string key) {
            if (self && self->guard_->AllowManualSend(key, true))
                self->pushClipboardImageNow(png, true, false, secret);
        });
}

bool ClipboardSync::pushClipboardItems(const std::vector<shell::ClipItem>& items, bool secret)
{
    std::vector<std::string> urls;
    for (const auto& item : items) {
        for (const auto& rep : item) {
            if (rep.Data.empty())
                continue;
            const std::string type = zelvipipe::asciiLower(zelvipipe::trimSpace(rep.Type));
            if (type.find("file-url") != std::string::npos || type == "text/uri-list") {
                const std::string_view data = zelvipipe::asText(rep.Data);
                for (size_t start = 0; start <= data.size();) {
                    size_t end = data.find('\n', start);
                    if (end == std::string_view::npos)
                        end = data.size();
                    const std::string_view line = zelvipipe::trimSpace(data.substr(start, end - start));
                    if (!line.empty() && line.front() != '#')
                        urls.emplace_back(line);
                    start = end + 1;
                }
                continue;
            }
            if (type.find("png") != std::string::npos || type.find("jpeg") != std::string::npos
                || type.find("jpg") != std::string::npos || type.find("image") != std::string::npos) {
                // Sent as it is, whatever its format.
                manualImage(std::make_shared<const zelvipipe::Bytes>(rep.Data), secret);
                return true;
            }
        }
    }
    if (urls.empty())
        return false;
    app_.dropURIsAndSend(urls, true);
    return true;
}

} // namespace zelvi
