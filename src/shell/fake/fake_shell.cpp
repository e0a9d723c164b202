/*
 * Answers the shell's interfaces from plain state that a test sets beforehand and inspects
 * afterwards. Clipboard and file answers arrive before the call returns, while permission and
 * login-item answers are posted, so a test must process events to receive them. Timers run only
 * from within advance(). DNS-SD and data-sync state sit behind mutexes that are not recursive, so
 * event handlers, hooks and timeout callables run with the lock released and may call back into
 * the same object.
 */
#include "shell/fake/fake_shell.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace zelvi::shell {

namespace {

// Answers later, as a platform does: through the event loop of the object's thread.
void later(QObject* context, std::function<void()> fn)
{
    // Queued even on the context's own thread, so there the callable waits until control is back
    // in the event loop. Qt drops it if the context is destroyed first.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

std::string bytesText(const zelvipipe::Bytes& b)
{
    return std::string(b.begin(), b.end());
}

} // namespace

// FakeEnvironment

void FakeEnvironment::setPlatform(std::string name)
{
    // The name must be compared before it is moved from. This also overrides an earlier
    // setDesktop.
    desktop_ = name != "android" && name != "ios";
    platform_ = std::move(name);
}

std::optional<std::string> FakeEnvironment::variable(const std::string& name) const
{
    auto it = variables_.find(name);
    if (it == variables_.end())
        return std::nullopt;
    return it->second;
}

void FakeEnvironment::setVariable(const std::string& name, std::optional<std::string> value)
{
    // An empty string is still a set variable, unlike a removed one.
    if (value)
        variables_[name] = *value;
    else
        variables_.erase(name);
}

void FakeEnvironment::setPreferredLanguage(std::string tag)
{
    language_ = std::move(tag);
    emit preferredLanguageChanged();
}

void FakeEnvironment::setLifecycle(Lifecycle state)
{
    // Stored before the signal, so a directly connected slot that reads lifecycle() sees the new
    // state. The signal goes out even when the state is unchanged.
    lifecycle_ = state;
    emit lifecycleChanged();
}

void FakeEnvironment::wake()
{
    ++wakes_;
    emit wakeCountChanged();
}

void FakeEnvironment::setWakeCount(std::int64_t count)
{
    wakes_ = count;
    emit wakeCountChanged();
}

void FakeEnvironment::setSystemDark(bool dark)
{
    dark_ = dark;
    emit systemDarkChanged();
}

// Starts every hook in the order of registration, then processes events until the completions are
// in or the grace period has run out.
bool FakeEnvironment::leave(std::chrono::milliseconds grace)
{
    // Completions may come from other threads.
    auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(leaveHooks_.size()));
    // Each completion shares ownership of the counter, so one that is called after a timed-out
    // return still has a counter to lower. A hook must complete once only, since calls are
    // counted, not hooks.
    for (auto& hook : leaveHooks_)
        hook([remaining] { remaining->fetch_sub(1); });
    QDeadlineTimer deadline(grace);
    while (true) {
        // Events come before both checks, so completions queued on this thread get at least one
        // pass even with a grace of zero, and one that arrives in the last pass still counts.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (remaining->load() <= 0)
            return true;
        if (deadline.hasExpired())
            return false;
        // processEvents returns as soon as nothing is pending; the pause keeps the loop from
        // spinning while another thread finishes its clean-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// MemoryStorage

std::optional<std::string> MemoryStorage::read(const std::string& key) const
{
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool MemoryStorage::write(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mu_);
    // Counted before the failure check, so writes() includes refused writes.
    ++writes_[key];
    if (failWrites_)
        return false;
    values_[key] = value;
    return true;
}

void MemoryStorage::set(const std::string& key, std::string value)
{
    std::lock_guard lock(mu_);
    // Seeds a value directly: it is not counted as a write and succeeds even while writes are set
    // to fail.
    values_[key] = std::move(value);
}

void MemoryStorage::erase(const std::string& key)
{
    std::lock_guard lock(mu_);
    values_.erase(key);
}

int MemoryStorage::writes(const std::string& key) const
{
    std::lock_guard lock(mu_);
    auto it = writes_.find(key);
    return it == writes_.end() ? 0 : it->second;
}

// ManualTimers

void ManualTimers::runLater(std::chrono::milliseconds delay, const QObject* context, std::function<void()> fn)
{
    // A negative delay is treated as zero, and even a zero delay waits for the next advance().
    // Timers due at the same moment run in the order they were added, as a multimap keeps equal
    // keys in insertion order.
    due_.emplace(now_ + std::max(delay, std::chrono::milliseconds(0)), Due { context, std::move(fn) });
}

// Timers added by a callable also run if they fall due within the same span. With a 10 ms timer
// that re-arms itself, advance(25 ms) runs it at 10 and 20, leaves the one for 30 pending and ends
// at 25.
void ManualTimers::advance(std::chrono::milliseconds d)
{
    const auto until = now_ + d;
    while (!due_.empty() && due_.begin()->first <= until) {
        // Taken out of the map before it runs, because the callable may add timers; the loop then
        // looks at the earliest entry afresh.
        auto node = due_.extract(due_.begin());
        // The clock stands at the timer's due time while it runs, so a delay requested from the
        // callable counts from there and not from the end of the span.
        now_ = std::max(now_, node.key());
        // A context that was null or has since been destroyed discards the timer without running
        // it.
        if (node.mapped().context)
            node.mapped().fn();
    }
    now_ = until;
}

// FakeClipboard

void FakeClipboard::changed(bool secret)
{
    // Set anew by each change, so an ordinary copy clears the mark left by a secret one. The
    // handler below may read the clipboard at once, so callers must have replaced the content
    // before they come here.
    secret_ = secret;
    ++count_;
    if (handler_ && announces_)
        handler_();
}

void FakeClipboard::readFiles(std::function<void(std::vector<std::string>)> done)
{
    // Logged before answering, so a callback that looks at reads() already finds this read.
    reads_.push_back("files");
    done(files_);
}

void FakeClipboard::readImage(std::function<void(ClipImage)> done)
{
    reads_.push_back("image");
    done(image_);
}

void FakeClipboard::readItems(std::function<void(std::vector<ClipItem>, std::string)> done)
{
    reads_.push_back("items");
    done(items_, {});
}

void FakeClipboard::readText(std::function<void(std::string)> done)
{
    reads_.push_back("text");
    done(text_);
}

void FakeClipboard::writeText(const std::string& text)
{
    // A programmatic write replaces every kind of content, including the items; the userCopies
    // methods leave the items as they were.
    text_ = text;
    image_ = {};
    files_.clear();
    items_.clear();
    writes_.push_back("text:" + text);
    changed();
}

void FakeClipboard::writeImage(const zelvipipe::Bytes& png)
{
    text_.clear();
    image_ = ClipImage { png, true, {}, 0, 0 };
    files_.clear();
    items_.clear();
    writes_.push_back("image:" + bytesText(png));
    changed();
}

void FakeClipboard::writeFiles(const std::vector<std::string>& paths, std::function<void(std::string)> done)
{
    // A refused write returns before content, count and log are touched, and the change handler is
    // not called.
    if (!fileWriteError_.empty()) {
        if (done)
            done(fileWriteError_);
        return;
    }
    text_.clear();
    image_ = {};
    files_.clear();
    for (const auto& p : paths)
        files_.push_back("file://" + p);
    items_.clear();
    // Logs the number of paths, not the paths: two files give "files:2". The change handler runs
    // before done is called.
    writes_.push_back("files:" + std::to_string(paths.size()));
    changed();
    if (done)
        done({});
}

void FakeClipboard::userCopiesText(std::string text)
{
    text_ = std::move(text);
    image_ = {};
    files_.clear();
    changed();
}

void FakeClipboard::userCopiesImage(zelvipipe::Bytes png)
{
    image_ = ClipImage { std::move(png), true, {}, 0, 0 };
    files_.clear();
    changed();
}

void FakeClipboard::userCopiesFiles(std::vector<std::string> urls, zelvipipe::Bytes imageBeside)
{
    files_ = std::move(urls);
    // Without an image given, the one from an earlier change stays, as the text does.
    if (!imageBeside.empty())
        image_ = ClipImage { std::move(imageBeside), true, {}, 0, 0 };
    changed();
}

void FakeClipboard::userCopiesSecretText(std::string text)
{
    text_ = std::move(text);
    image_ = {};
    files_.clear();
    changed(true);
}

// FakeNotifications

void FakeNotifications::answer(const std::string& name, std::function<void(PermissionState)> done)
{
    // The state is looked up when the question is asked. A setPermission made before the posted
    // answer is delivered affects later questions only.
    auto it = states_.find(name);
    const PermissionState state = it == states_.end() ? PermissionState::Granted : it->second;
    later(this, [done = std::move(done), state] { done(state); });
}

void FakeNotifications::notificationPermission(bool prompt, std::function<void(PermissionState)> done)
{
    // A prompting question only raises the counter and a quiet one is logged by name; both get the
    // same answer.
    if (prompt)
        ++prompts_;
    else
        quietQueries_.push_back("notifications");
    answer("notifications", std::move(done));
}

void FakeNotifications::requestPermission(const std::string& name, std::function<void(PermissionState)> done)
{
    requests_.push_back(name);
    answer(name, std::move(done));
}

void FakeNotifications::permissionStatus(const std::string& name, std::function<void(PermissionState)> done)
{
    quietQueries_.push_back(name);
    answer(name, std::move(done));
}

// FakeFiles

void FakeFiles::pickPhotos(const std::string& title, int maxCount, std::function<void(std::vector<PickedPhoto>)> done)
{
    // The limit is recorded but not applied: the scripted photos are handed over whole, even when
    // there are more of them.
    lastPickLimit = maxCount;
    lastPickTitle = title;
    done(photosToPick);
}

void FakeFiles::pickFiles(
    const std::string& title, int maxCount, std::function<void(std::vector<PlatformFile>, std::string)> done)
{
    lastPickLimit = maxCount;
    lastPickTitle = title;
    done(filesToPick, pickError);
}

zelvipipe::Result<PlatformFile> FakeFiles::openURI(const std::string& uri)
{
    auto it = uris.find(uri);
    if (it == uris.end())
        return zelvipipe::fail("cannot open " + uri);
    return it->second;
}

void FakeFiles::saveToPhotos(const ShareFile& file, std::function<void(bool, std::string)> done)
{
    // Recorded even when the save is scripted to fail.
    savedPhotos.push_back(file);
    done(photoSaveSucceeds, photoSaveSucceeds ? "" : "not saved");
}

// FakeLoginItem

void FakeLoginItem::isEnabled(std::function<void(bool)> done)
{
    ++queries;
    // Reads the state on delivery, so a setEnabled made after the question but before its answer
    // shows in it.
    later(this, [this, done = std::move(done)] { done(enabled); });
}

void FakeLoginItem::setEnabled(bool on, std::function<void(std::string)> done)
{
    // The state changes at once and only the answer is posted. The refusal text is copied at the
    // time of the call.
    if (refusal.empty())
        enabled = on;
    if (done)
        later(this, [done = std::move(done), error = refusal] { done(error); });
}

// FakeDnssd

struct FakeDnssd::Browse {
    std::string type;
    std::function<void(const ServiceEvent&)> onEvent;
    // Cleared when the handle is destroyed. The record stays in browses_, so users of that list
    // must filter on this flag.
    bool live { true };
};

// Shares the browse record and keeps no pointer to the FakeDnssd, so it may outlive it. For an
// advertisement the record is null and destruction changes nothing.
class FakeDnssd::Handle final : public DnssdHandle {
public:
    explicit Handle(std::shared_ptr<Browse> b)
        : browse_(std::move(b))
    {
    }
    ~Handle() override
    {
        if (browse_)
            browse_->live = false;
    }

private:
    std::shared_ptr<Browse> browse_;
};

void FakeDnssd::setAvailable(bool on)
{
    available_ = on;
    emit availableChanged();
}

zelvipipe::Result<std::unique_ptr<DnssdHandle>> FakeDnssd::advertise(const std::string& name, const std::string& type,
    const std::string& host, int port, const std::map<std::string, std::string>&)
{
    // A service instance name is a single DNS label, which holds at most 63 bytes: 63 passes, 64
    // is refused.
    if (name.size() >= 64)
        return zelvipipe::fail("service name too long");
    std::lock_guard lock(mu_);
    adverts_.push_back(Advert { name, type, host, port });
    // The advertisement stays listed in adverts() after this handle is gone.
    return std::make_unique<Handle>(nullptr);
}

zelvipipe::Result<std::unique_ptr<DnssdHandle>> FakeDnssd::browse(
    const std::string& type, std::function<void(const ServiceEvent&)> onEvent)
{
    auto b = std::make_shared<Browse>(Browse { type, std::move(onEvent) });
    std::lock_guard lock(mu_);
    browses_.push_back(b);
    return std::make_unique<Handle>(b);
}

void FakeDnssd::deliver(const ServiceEvent& ev)
{
    // Matching browses are gathered under the lock and called after it is released, since onEvent
    // may call browse() or resolveHost(), which lock the same mutex. The shared pointers keep the
    // records alive meanwhile.
    std::vector<std::shared_ptr<Browse>> targets;
    {
        std::lock_guard lock(mu_);
        for (const auto& b : browses_)
            if (b->live && b->type == ev.Type)
                targets.push_back(b);
    }
    for (const auto& b : targets)
        b->onEvent(ev);
}

void FakeDnssd::setResolution(const std::string& host, std::vector<std::string> addresses)
{
    std::lock_guard lock(mu_);
    resolutions_[host] = std::move(addresses);
}

zelvipipe::Result<std::vector<std::string>> FakeDnssd::resolveHost(const std::string& host) const
{
    std::lock_guard lock(mu_);
    // Logged before the lookup, so names that fail to resolve are listed too, and repeated
    // questions appear repeatedly.
    resolved_.push_back(host);
    auto it = resolutions_.find(host);
    if (it == resolutions_.end())
        return zelvipipe::fail("no such host: " + host);
    return it->second;
}

std::vector<std::string> FakeDnssd::resolved() const
{
    std::lock_guard lock(mu_);
    // A copy made under the lock, so the caller can walk it while worker threads go on resolving.
    return resolved_;
}

std::vector<FakeDnssd::Advert> FakeDnssd::adverts() const
{
    std::lock_guard lock(mu_);
    return adverts_;
}

int FakeDnssd::browses() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(browses_.begin(), browses_.end(), [](const auto& b) { return b->live; }));
}

// FakeDeviceServices

class FakeDeviceServices::Service final : public DataSyncService {
public:
    // The service's changing state is guarded by the owner's syncMu_, not by a mutex of its own,
    // so it moves together with the owner's counters. The owner must outlive the service.
    Service(FakeDeviceServices& owner, bool wakeLock, std::function<void()> onTimeout)
        : owner_(owner)
        , onTimeout_(std::move(onTimeout))
        , wakeLock_(wakeLock)
    {
    }

    bool active() const override
    {
        std::lock_guard lock(owner_.syncMu_);
        return active_;
    }

    zelvipipe::Status update(const ServiceNote& note) override
    {
        // The hook is copied under the lock and run without it, so a test can block in it while
        // another thread stops or times out the service. updating_ is raised beforehand, which is
        // how stop() notices an update under way.
        std::function<void(int)> hook;
        int number = 0;
        {
            std::lock_guard lock(owner_.syncMu_);
            if (stopped_)
                ++owner_.updatesAfterStop_;
            ++updating_;
            hook = owner_.updateHook_;
            number = ++owner_.updateCalls_;
        }
        if (hook)
            hook(number);
        std::lock_guard lock(owner_.syncMu_);
        --updating_;
        // Checked after the hook, because the service may have ended while it ran; the note is
        // then not recorded.
        if (!active_)
            return zelvipipe::fail("data sync service not running");
        owner_.updates_.push_back(note);
        return {};
    }

    void stop() override
    {
        std::lock_guard lock(owner_.syncMu_);
        if (updating_ > 0)
            ++owner_.stopsDuringUpdate_;
        // Set before the check on active_, so a stop that follows a timeout still releases the
        // wake lock. It does not raise stops_, which counts only stops that ended a running
        // service; a second stop is not counted either.
        stopped_ = true;
        if (!active_)
            return;
        active_ = false;
        ++owner_.stops_;
    }

    // Under the owner's lock: ends the service and hands back its timeout callable.
    std::function<void()> timeOutLocked()
    {
        // An empty result means the service had already ended, so its timeout callable is not
        // handed out again.
        if (!active_)
            return {};
        active_ = false;
        return std::move(onTimeout_);
    }

    // Under the owner's lock: ends the service without calling back.
    void endLocked() { active_ = false; }

    bool activeLocked() const { return active_; }
    bool holdsWakeLockLocked() const { return wakeLock_ && !stopped_; }

private:
    FakeDeviceServices& owner_;
    std::function<void()> onTimeout_;
    const bool wakeLock_;
    bool active_ { true };
    bool stopped_ { false }; // by its owner, not by a timeout
    int updating_ { 0 }; // updates under way
};

struct FakeDeviceServices::Lease {
    std::function<void()> onExpire;
    // Shared by the callable given to the application and the list in leases_; whichever side ends
    // the lease first clears it.
    bool held { true };
};

std::function<void()> FakeDeviceServices::keepAwake(const std::string& reason, bool keepDisplayOn)
{
    ++awakeRequests;
    ++awakeHeld;
    awakeReason = reason;
    awakeDisplayOn = keepDisplayOn;
    // A release called twice gives back one request only.
    auto released = std::make_shared<bool>(false);
    // Copies of the callable share the flag, so releasing through two copies also lowers the count
    // once. It refers to this object and must not be called after the fake is destroyed.
    return [this, released] {
        if (!std::exchange(*released, true))
            --awakeHeld;
    };
}

zelvipipe::Status FakeDeviceServices::scheduleBackgroundRefresh(std::chrono::seconds minimumInterval)
{
    // Only records the interval; a test runs refreshHandler itself.
    scheduledRefreshes.push_back(minimumInterval);
    return {};
}

std::function<void()> FakeDeviceServices::beginBackgroundTime(std::function<void()> onExpire)
{
    ++backgroundTimeRequests_;
    auto lease = std::make_shared<Lease>(Lease { std::move(onExpire) });
    leases_.push_back(lease);
    // Holds the lease and not the fake, so calling it again or after expiry changes nothing more.
    return [lease] { lease->held = false; };
}

int FakeDeviceServices::backgroundTimeHeld() const
{
    return static_cast<int>(std::count_if(leases_.begin(), leases_.end(), [](const auto& l) { return l->held; }));
}

void FakeDeviceServices::expireBackgroundTime()
{
    // The list is emptied first, so time requested from within an expiry callable goes into the
    // new list and does not expire in this pass.
    std::vector<std::shared_ptr<Lease>> leases;
    leases.swap(leases_);
    for (auto& lease : leases) {
        // Skips a lease that was given back, even by a callable run earlier in this loop, and
        // marks it withdrawn before its own callable runs.
        if (std::exchange(lease->held, false) && lease->onExpire)
            lease->onExpire();
    }
}

bool FakeDeviceServices::dataSyncSupported() const
{
    std::lock_guard lock(syncMu_);
    return dataSync_;
}

void FakeDeviceServices::setDataSyncSupported(bool on)
{
    std::lock_guard lock(syncMu_);
    dataSync_ = on;
}

void FakeDeviceServices::failDataSyncStarts(int n)
{
    std::lock_guard lock(syncMu_);
    failStarts_ = n;
}

void FakeDeviceServices::setDataSyncStartHook(std::function<void(int)> hook)
{
    std::lock_guard lock(syncMu_);
    startHook_ = std::move(hook);
}

zelvipipe::Result<std::unique_ptr<DataSyncService>> FakeDeviceServices::startDataSync(
    const ServiceNote& note, bool wakeLock, std::function<void()> onTimeout)
{
    std::function<void(int)> hook;
    int number = 0;
    {
        std::lock_guard lock(syncMu_);
        // Copied so that it can run unlocked: a test may hold a start up in it and still use the
        // other data-sync methods.
        hook = startHook_;
        number = static_cast<int>(starts_.size()) + 1;
    }
    if (hook)
        hook(number);
    std::lock_guard lock(syncMu_);
    // Decided after the hook, so settings changed while it ran apply to this start. After
    // failDataSyncStarts(2) two starts fail and the third succeeds if the service is supported; an
    // unsupported start uses up one of the failures too.
    const bool fails = !dataSync_ || failStarts_ > 0;
    if (failStarts_ > 0)
        --failStarts_;
    // Refused starts are recorded as well, with Succeeded false. The first note is kept here and
    // does not appear among the updates.
    starts_.push_back(DataSyncStart { note, wakeLock, std::chrono::steady_clock::now(), !fails });
    if (fails)
        return zelvipipe::fail("data sync service refused");
    auto service = std::make_shared<Service>(*this, wakeLock, std::move(onTimeout));
    services_.push_back(service);
    // The caller owns the handle; the fake keeps its own reference to time it out.
    struct Handle final : DataSyncService {
        std::shared_ptr<Service> s;
        bool active() const override { return s->active(); }
        zelvipipe::Status update(const ServiceNote& n) override { return s->update(n); }
        void stop() override { s->stop(); }
    };
    // Destroying the handle does not stop the service: it counts as running until it is stopped,
    // ended or timed out.
    auto handle = std::make_unique<Handle>();
    handle->s = std::move(service);
    return std::unique_ptr<DataSyncService>(std::move(handle));
}

void FakeDeviceServices::setDataSyncUpdateHook(std::function<void(int)> hook)
{
    std::lock_guard lock(syncMu_);
    updateHook_ = std::move(hook);
}

int FakeDeviceServices::dataSyncUpdatesAfterStop() const
{
    std::lock_guard lock(syncMu_);
    return updatesAfterStop_;
}

int FakeDeviceServices::dataSyncStopsDuringUpdate() const
{
    std::lock_guard lock(syncMu_);
    return stopsDuringUpdate_;
}

std::vector<FakeDeviceServices::DataSyncStart> FakeDeviceServices::dataSyncStarts() const
{
    std::lock_guard lock(syncMu_);
    return starts_;
}

std::vector<ServiceNote> FakeDeviceServices::dataSyncUpdates() const
{
    std::lock_guard lock(syncMu_);
    return updates_;
}

int FakeDeviceServices::dataSyncStops() const
{
    std::lock_guard lock(syncMu_);
    return stops_;
}

int FakeDeviceServices::dataSyncRunning() const
{
    std::lock_guard lock(syncMu_);
    // Ended services stay in the list and are filtered out here. activeLocked() is needed because
    // active() would lock the mutex already held.
    return static_cast<int>(
        std::count_if(services_.begin(), services_.end(), [](const auto& s) { return s->activeLocked(); }));
}

int FakeDeviceServices::dataSyncWakeLocksHeld() const
{
    std::lock_guard lock(syncMu_);
    return static_cast<int>(
        std::count_if(services_.begin(), services_.end(), [](const auto& s) { return s->holdsWakeLockLocked(); }));
}

void FakeDeviceServices::endDataSync()
{
    std::lock_guard lock(syncMu_);
    // The holder finds out only by asking active() or by an update that fails; wake locks stay
    // held until stop().
    for (auto& s : services_)
        s->endLocked();
}

void FakeDeviceServices::timeOutDataSync()
{
    // Collected under the lock and run after it is released, since a timeout callable may well
    // call stop(), which takes the same lock.
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(syncMu_);
        for (auto& s : services_) {
            // A service without a timeout callable is ended all the same; there is just nothing to
            // run for it.
            if (auto cb = s->timeOutLocked())
                callbacks.push_back(std::move(cb));
        }
    }
    for (auto& cb : callbacks)
        cb();
}

// FakeShell

Shell FakeShell::shell()
{
    // The pointers lead to this object's own members, so they are valid only while it lives.
    return Shell { &env, &storage, &timers, &clipboard, &notifications, &files, &loginItem, &dnssd, &device };
}

} // namespace zelvi::shell
