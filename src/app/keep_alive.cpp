// Background keep-alive and permissions. Three effects keep the platform's allowances in step
// with the application: the lifecycle effect refreshes permissions and looks for peers on every
// return to the front (and, on iOS, holds background time while away); the transfer effect holds
// the keep-awake request while a transfer shows; the transfer and preferences effects keep the
// Android resident service running, with a notification that tells what the application is
// doing, while KeepRunning is on.
//
// The effects run on the UI thread. The resident service is started and updated on threads of
// the application, since the platform may take a while; those threads and the service's timeout
// touch the keep-alive manager only under its mutex, and nothing starts, stops or updates a
// service while holding it. Updates and the stop of one service are ordered by that service's
// own lock, so that no update reaches a service once it is stopped.
#include "app/effect.h"
#include "app/formatting.h"
#include "app/zelvi_app.h"

#include "locales/messages.h"
#include "zelvipipe/debug_log.h"

#include <QPointer>

#include <array>
#include <atomic>

namespace zelvi {

using namespace std::chrono_literals;
using zelvipipe::debugLog;

namespace {

// How often the platform may wake the application for a background refresh.
constexpr std::chrono::seconds kBackgroundRefreshInterval { 900 };
constexpr const char* kAwakeReason = "ZelviPipe file stream";
// The resident service is tried this many times per run, with these pauses before each attempt.
constexpr std::array<std::chrono::milliseconds, 4> kStartPauses { 0ms, 150ms, 300ms, 450ms };

} // namespace

void ZelviApp::setupBackgroundAndPermissions()
{
    auto& device = *shell_.device;
    if (device.hasBackgroundRefreshHost())
        (void)device.scheduleBackgroundRefresh(kBackgroundRefreshInterval);
    if (isAndroidRuntime())
        (void)device.dataSyncSupported();

    // Lifecycle: only a change of state counts; the first report is no return.
    effect([this, seen = false, last = shell::Lifecycle::Active]() mutable {
        Effect::noteRead(shell_.env, &shell::Environment::lifecycleChanged);
        const shell::Lifecycle state = shell_.env->lifecycle();
        if (seen && state == last)
            return;
        const bool resumed = seen && last != shell::Lifecycle::Active;
        last = state;
        seen = true;
        onLifecycle(resumed, state);
    });

    // Transfer: keep-awake while one shows, and its progress in the service's notification.
    effect([this] {
        syncTransferWakeLock(transferring() != nullptr);
        syncAndroidResidentService();
    });

    // Preferences and peers: the service follows KeepRunning and tells who is connected.
    effect([this] {
        (void)peers();
        const bool keepRunning = prefs().KeepRunning;
        if (keepRunning && isAndroidRuntime())
            ensureNotificationPermission();
        syncAndroidResidentService();
    });

    QPointer<ZelviApp> self(this);
    shell_.env->onLeave([self](std::function<void()> done) {
        if (self) {
            self->keepAliveStop_.cancel(); // a starter still at work stops what it starts
            self->stopAndroidResidentService();
            self->syncTransferWakeLock(false);
            self->keepAlive_->iosLease->Release();
        }
        done();
    });
}

void ZelviApp::onLifecycle(bool resumed, shell::Lifecycle state)
{
    if (state != shell::Lifecycle::Active) {
        // Only iOS holds a lease that does anything; the others take the no-op one.
        keepAlive_->iosLease->Acquire([this] {
            // Sessions closed now end cleanly instead of dying with the suspended process.
            // The Bus reports no peer list for sessions it suspends: the list is taken
            // afresh, so that the application does not show peers it no longer has.
            if (auto bus = currentBus()) {
                bus->SuspendSessions();
                onPeersUpdated(bus->Peers());
            }
        });
        return;
    }
    keepAlive_->iosLease->Release();
    if (resumed) {
        debugLog("app: back in front");
        refreshPermissionStates();
        roam();
    }
    syncAndroidResidentService();
}

bool ZelviApp::isAndroidRuntime() const
{
    return shell_.env->platform() == "android";
}

void ZelviApp::refreshPermissionStates()
{
    QPointer<ZelviApp> self(this);
    shell_.notifications->permissionStatus("local-network", [self](shell::PermissionState state) {
        if (self)
            self->setLocalNetDenied(state == shell::PermissionState::Denied);
    });
    shell_.notifications->notificationPermission(false, [self](shell::PermissionState state) {
        if (self)
            self->setNotifDenied(state == shell::PermissionState::Denied);
    });
}

void ZelviApp::syncTransferWakeLock(bool on)
{
    if (shell_.env->isDesktop())
        return;
    std::lock_guard lock(keepAlive_->mu);
    auto& release = keepAlive_->awakeRelease;
    if (on && !release) {
        release = shell_.device->keepAwake(kAwakeReason, true);
    } else if (!on && release) {
        release();
        release = nullptr;
    }
}

void ZelviApp::syncAndroidResidentService()
{
    if (offline_ || !isAndroidRuntime())
        return;
    if (!prefs_.KeepRunning) {
        stopAndroidResidentService();
        return;
    }
    shell::ServiceNote note = buildAndroidForegroundNote();

    auto& ka = *keepAlive_;
    std::unique_lock lock(ka.mu);
    if (ka.androidSync && ka.androidSync->active()) {
        ka.pendingNote = std::move(note);
        if (std::exchange(ka.updatingSync, true))
            return; // the running update thread takes the newest note
        lock.unlock();
        spawn([this] { runResidentServiceUpdates(); });
        return;
    }
    // The platform ended it, but its handle still holds what its start took (the wake lock, the
    // notification) until it is stopped.
    const std::shared_ptr<residentService> ended = std::move(ka.androidSync);
    bool start = false;
    if (ka.startingSync) {
        // The starter hands this over once the service runs.
        ka.pendingNote = std::move(note);
    } else if (shell_.env->lifecycle() == shell::Lifecycle::Active) {
        // Never from the background: the platform refuses it there, and the user did not ask.
        ka.startingSync = true;
        ka.pendingNote.reset();
        start = true;
    }
    lock.unlock();
    if (ended)
        ended->stop();
    if (start)
        spawn([this, note = std::move(note)]() mutable { runResidentServiceStarter(std::move(note)); });
}

void ZelviApp::runResidentServiceStarter(shell::ServiceNote note)
{
    zelvipipe::nameThisThread("zelvi-fgs-start");
    auto& ka = *keepAlive_;
    std::shared_ptr<residentService> running;
    for (size_t attempt = 0; attempt < kStartPauses.size(); ++attempt) {
        if (kStartPauses[attempt] > 0ms && !keepAliveStop_.sleepFor(kStartPauses[attempt]))
            break;
        if (!keepRunningCopy_.load() || keepAliveStop_.done())
            break;
        // The timeout drops only the service it was given to, not a later one.
        auto issued = std::make_shared<std::atomic<const residentService*>>(nullptr);
        auto started = shell_.device->startDataSync(note, true, [weak = std::weak_ptr(keepAlive_), issued] {
            auto manager = weak.lock();
            if (!manager)
                return;
            std::shared_ptr<residentService> dropped;
            std::lock_guard lock(manager->mu);
            if (manager->androidSync && manager->androidSync.get() == issued->load())
                dropped = std::move(manager->androidSync);
        });
        if (!started || !*started || !(*started)->active()) {
            if (started && *started)
                (*started)->stop();
            debugLog("app: resident service attempt ", attempt + 1, " failed");
            continue;
        }
        running = std::make_shared<residentService>(std::move(*started));
        issued->store(running.get());
        break;
    }

    bool handOver = false;
    {
        std::lock_guard lock(ka.mu);
        ka.startingSync = false;
        if (running && keepRunningCopy_.load() && !keepAliveStop_.done()) {
            ka.androidSync = running;
            running = nullptr;
            // Notes made while the service was starting are newer than the one it started with.
            handOver = ka.pendingNote && !std::exchange(ka.updatingSync, true);
        }
    }
    if (running) {
        // Switched off or leaving while it started.
        running->stop();
        return;
    }
    if (handOver)
        runResidentServiceUpdates();
}

void ZelviApp::runResidentServiceUpdates()
{
    zelvipipe::nameThisThread("zelvi-fgs-note");
    auto& ka = *keepAlive_;
    // Each round hands over one note; new ones only come while the UI thread makes them.
    while (true) {
        std::shared_ptr<residentService> service;
        shell::ServiceNote note;
        {
            std::lock_guard lock(ka.mu);
            if (!ka.pendingNote || !ka.androidSync) {
                ka.pendingNote.reset();
                ka.updatingSync = false;
                return;
            }
            note = std::move(*ka.pendingNote);
            ka.pendingNote.reset();
            service = ka.androidSync;
        }
        service->update(note); // nothing once a stop came in between
    }
}

void ZelviApp::stopAndroidResidentService()
{
    std::shared_ptr<residentService> service;
    {
        std::lock_guard lock(keepAlive_->mu);
        service = std::move(keepAlive_->androidSync);
        keepAlive_->pendingNote.reset();
    }
    if (service)
        service->stop();
}

shell::ServiceNote ZelviApp::buildAndroidForegroundNote() const
{
    shell::ServiceNote note;
    note.Title = AppName(scope());
    if (transferring_) {
        note.Body = SendingProgress(scope(), transferring_->Name, std::to_string(transferring_->Percent));
        note.Current = transferring_->Percent;
        note.Total = 100;
        return note;
    }
    if (peers_.size() == 1) {
        note.Body = SendingToSub(scope(), peers_[0].Alias);
        if (const std::string rtt = formatRTT(peers_[0].RTT); !rtt.empty())
            note.Body += " · " + rtt;
    } else if (peers_.empty()) {
        note.Body = AndroidStandbyBody(scope());
    } else {
        note.Body = SendingToSub(scope(), AllPeersChip(scope(), std::to_string(peers_.size())));
    }
    return note;
}

} // namespace zelvi
