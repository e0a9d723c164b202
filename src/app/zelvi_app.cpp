/*
 * Builds the application object, connects it to the shell and takes it down again. The constructor
 * loads the stored state and registers the handlers before it starts the link; the destructor
 * stops the link and joins the threads before it releases what they use. In between, the object
 * holds the values the views follow: getters note the read for the running effect, and setters
 * store the value and then emit its signal. Worker threads come back through post() and hold the
 * link through the copy currentBus() gives them.
 */
#include "app/zelvi_app.h"

#include "app/clipboard_sync.h"
#include "app/device_names.h"
#include "app/effect.h"
#include "app/endpoint_resolver.h"
#include "app/local_clipboard.h"
#include "app/sender.h"

#include "zelvipipe/debug_log.h"
#include "zelvipipe/netif.h"

#include <QMetaObject>
#include <QPointer>

#include <cstdlib>
#include <filesystem>

namespace zelvi {

using zelvipipe::debugLog;

ZelviApp::ZelviApp(shell::Shell shell, AppOptions options, QObject* parent)
    : QObject(parent)
    , shell_(shell)
    , options_(std::move(options))
{
    // 1. to 5.: toasts, the offline decision, the record and the device's names.
    language_ = new AppLanguage(*shell_.env, this);
    toaster_ = new Toaster(*shell_.timers, this);
    peerModel_ = new PeerListModel(this);
    feedModel_ = new FeedModel(this);
    sender_ = std::make_unique<Sender>(*this);
    // Only the exact value "1" switches the link off; "true" does not. The web platform is offline
    // whatever the variable says.
    offline_
        = shell_.env->variable("ZELVI_OFFLINE") == std::optional<std::string>("1") || shell_.env->platform() == "web";
    clip_ = std::make_shared<clipGuard>([timers = shell_.timers] { return timers->now(); });
    localClipboard_ = new LocalClipboard(
        *shell_.clipboard, clip_, [this](std::move_only_function<void()> fn) { spawn(std::move(fn)); }, this);
    clipboardSync_ = new ClipboardSync(*this, clip_);
    const PlatformNames names = detectPlatform(*shell_.env);
    model_ = names.Model;
    plat_ = names.Label;

    // 6. and 7.: the stored state and the reactive values.
    prefs_ = loadPrefs();
    // prefs_ is filled directly here, without setPrefs(), so its copies have to be set by hand,
    // and no prefsChanged goes out.
    receiveDirCopy_.store(prefs_.ReceiveDir);
    keepRunningCopy_ = prefs_.KeepRunning;
    lanIPs_ = zelvipipe::LANAddresses();
    feed_ = loadFeed();
    if (feed_)
        feedModel_->setItems(*feed_);

    // 8. and 9.
    keepAlive_ = std::make_shared<keepAliveManager>();
    if (shell_.env->platform() == "ios")
        keepAlive_->iosLease = std::make_unique<systemBackgroundLease>(*shell_.device);
    aliasAtomic_.store(prefs_.Alias);
    autoAtomic_ = prefs_.AutoAccept;

    // 10.: the theme follows the system appearance through `dark`.
    connect(shell_.env, &shell::Environment::systemDarkChanged, this, &ZelviApp::darkChanged);

    // 11.
    if (shell_.env->isDesktop()) {
        // The answer may come after this object is gone, hence the guarded pointer.
        QPointer<ZelviApp> self(this);
        shell_.loginItem->isEnabled([self](bool on) {
            if (self)
                self->setLoginEnabled(on);
        });
    }

    makeIdentityDir(); // 12.
    registerSavers(); // 13. and 14.
    registerSystemHandlers(); // 15. to 19.
    setupBackgroundAndPermissions(); // 20.
    registerExitHook(); // 21.
    if (!offline_) { // 22.
        // Last, when the identity directory is chosen and the savers and handlers are in place.
        // Offline, neither call is made.
        startBus();
        startClipboardWatcher();
    }
    debugLog("app: started platform=", plat_, " offline=", offline_ ? "yes" : "no", " identity=", identityDir_);
}

// The order matters: cancel the work, stop the link, join the threads, and only then release what
// the threads may still be using.
ZelviApp::~ZelviApp()
{
    closing_ = true;
    clipboardSync_->stop();
    lifetime_.cancel(); // sends and folder walks end at once
    resolver_.reset();
    advert_.reset();
    browse_.reset();
    // Stopped before the join, because a worker may still be inside a bus call such as SendFiles.
    if (auto bus = currentBus())
        bus->Stop();
    // The workers capture `this`, so none may outlive this line. What they posted but has not run
    // yet is dropped by Qt with the object.
    threads_.joinAll();
    // What the leave hook gives back, for a shell that never called it.
    stopAndroidResidentService();
    syncTransferWakeLock(false);
    keepAlive_->iosLease->Release();
    {
        std::lock_guard lock(busMu_);
        bus_.reset();
    }
    // Set only when mkdtemp made the identity directory, so one under the data directory is kept.
    // The error_code form reports a failed removal instead of throwing out of the destructor.
    if (!tempDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}

void ZelviApp::post(std::function<void()> fn)
{
    // Queued even when called on the UI thread: fn runs in a later turn of the event loop, not
    // inside this call.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

Effect* ZelviApp::effect(std::function<void()> body)
{
    return new Effect(std::move(body), this);
}

// Gives out a copy of the pointer, so the Bus stays alive for a caller even after bus_ is reset.
// It may be null, so callers must check it.
std::shared_ptr<zelvipipe::Bus> ZelviApp::currentBus() const
{
    std::lock_guard lock(busMu_);
    return bus_;
}

void ZelviApp::haptic(int kind)
{
    // Desktops and kinds outside 1 to 9 are ignored.
    if (!shell_.env->isDesktop() && kind >= 1 && kind <= 9)
        shell_.device->haptic(kind);
}

// Prefers the permanent data directory, then a new temporary one, and last a relative "identity"
// in the working directory. Only the temporary one is recorded in tempDir_ and so removed at exit.
void ZelviApp::makeIdentityDir()
{
    const std::string data = shell_.env->dataDir();
    if (!data.empty()) {
        identityDir_ = data + "/identity";
        return;
    }
    std::string base = shell_.env->variable("TMPDIR").value_or("");
    if (base.empty())
        base = "/tmp";
    std::string pattern = base + "/zelvipipe-id-XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real directory
    // name.
    if (::mkdtemp(pattern.data()) != nullptr) {
        identityDir_ = pattern;
        tempDir_ = pattern;
    } else {
        identityDir_ = "identity";
    }
}

void ZelviApp::registerSystemHandlers()
{
    // 15.: a network change.
    connect(shell_.env, &shell::Environment::networkChanged, this, [this] {
        setLanIPs(zelvipipe::LANAddresses());
        roam();
    });

    // 16.: a system wake, seen as a rising wake counter.
    if (shell_.env->isDesktop()) {
        effect([this] {
            // Ties the effect to the wake counter's signal, so that the body runs again when the
            // counter changes.
            Effect::noteRead(shell_.env, &shell::Environment::wakeCountChanged);
            const std::int64_t wakes = shell_.env->wakeCount();
            // Skips a run in which the counter has not risen. A jump from 3 to 5 is handled once,
            // with a single roam.
            if (wakes <= handledWakes_)
                return;
            handledWakes_ = wakes;
            debugLog("app: system wake ", wakes);
            setLanIPs(zelvipipe::LANAddresses());
            roam();
        });
    }

    // 17.
    if (!shell_.env->isDesktop())
        shell_.device->onSharedItems([this](std::vector<shell::SharedItem> items) { handleSharedItems(items); });

    // 18. and 19.
    QPointer<ZelviApp> self(this);
    shell_.notifications->requestPermission("local-network", [self](shell::PermissionState state) {
        if (!self)
            return;
        self->setLocalNetDenied(state == shell::PermissionState::Denied);
        // Done whatever the answer was, not only after a grant.
        self->roam();
    });
    shell_.notifications->notificationPermission(false, [self](shell::PermissionState state) {
        if (self)
            self->setNotifDenied(state == shell::PermissionState::Denied);
    });
}

void ZelviApp::registerExitHook()
{
    QPointer<ZelviApp> self(this);
    // `done` has to be called on every path. With a bus it runs on the exit thread after Stop()
    // returns, so the UI thread does not wait for the link; the captured pointer keeps the Bus
    // alive until then.
    shell_.env->onLeave([self](std::function<void()> done) {
        if (!self) {
            done();
            return;
        }
        if (auto bus = self->currentBus()) {
            self->threads_.spawn([bus, done = std::move(done)] {
                zelvipipe::nameThisThread("zelvi-exit");
                bus->Stop();
                done();
            });
        } else {
            done();
        }
        // Removed at once: the running Bus has its key in memory and never reads the file again.
        if (!self->tempDir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(self->tempDir_, ec);
        }
    });
}

void ZelviApp::roam()
{
    // Without a bus nothing happens and no signal goes out, so the system handlers can call this
    // offline too.
    if (auto bus = currentBus()) {
        bus->RoamNow();
        emit roamRequested();
    }
}

// Reactive values.

const zelvi::prefs& ZelviApp::prefs() const
{
    // The pattern of the getters below: the read is noted first, so an effect that calls the
    // getter depends on its signal. The reference shows later changes, so copy the value if it
    // must stay as it was.
    Effect::noteRead(this, &ZelviApp::prefsChanged);
    return prefs_;
}

const std::vector<zelvipipe::PeerInfo>& ZelviApp::peers() const
{
    Effect::noteRead(this, &ZelviApp::peersChanged);
    return peers_;
}

const std::string& ZelviApp::selectedHex() const
{
    Effect::noteRead(this, &ZelviApp::selectedHexChanged);
    return selectedHex_;
}

const std::vector<std::string>& ZelviApp::lanIPs() const
{
    Effect::noteRead(this, &ZelviApp::lanIPsChanged);
    return lanIPs_;
}

QStringList ZelviApp::lanIPsText() const
{
    QStringList out;
    // Goes through lanIPs() rather than the field, so that the read is noted here too.
    for (const auto& ip : lanIPs())
        out << QString::fromStdString(ip);
    return out;
}

const std::string& ZelviApp::draftText() const
{
    Effect::noteRead(this, &ZelviApp::draftTextChanged);
    return draftText_;
}

std::shared_ptr<const activeProgress> ZelviApp::transferring() const
{
    Effect::noteRead(this, &ZelviApp::transferringChanged);
    return transferring_;
}

QVariant ZelviApp::transferringValue() const
{
    auto p = transferring();
    // With no transfer the views get an invalid QVariant.
    return p ? QVariant::fromValue(*p) : QVariant();
}

const std::vector<feedItem>& ZelviApp::feed() const
{
    // Static, so that a reference can be returned even while there is no feed.
    static const std::vector<feedItem> kNone;
    Effect::noteRead(this, &ZelviApp::feedChanged);
    return feed_ ? *feed_ : kNone;
}

bool ZelviApp::loginEnabled() const
{
    Effect::noteRead(this, &ZelviApp::loginEnabledChanged);
    return loginEnabled_;
}

bool ZelviApp::localNetDenied() const
{
    Effect::noteRead(this, &ZelviApp::localNetDeniedChanged);
    return localNetDenied_;
}

bool ZelviApp::notifDenied() const
{
    Effect::noteRead(this, &ZelviApp::notifDeniedChanged);
    return notifDenied_;
}

bool ZelviApp::settingsOpen() const
{
    Effect::noteRead(this, &ZelviApp::settingsOpenChanged);
    return settingsOpen_;
}

bool ZelviApp::dark() const
{
    // The value lives in the environment; the constructor forwards systemDarkChanged to
    // darkChanged, which makes this getter reactive.
    Effect::noteRead(this, &ZelviApp::darkChanged);
    return shell_.env->systemDark();
}

// Unlike the setters below, this emits without comparing. The copies are refreshed before the
// signal, so listeners find them in agreement with prefs_.
void ZelviApp::setPrefs(zelvi::prefs p)
{
    prefs_ = std::move(p);
    receiveDirCopy_.store(prefs_.ReceiveDir);
    keepRunningCopy_ = prefs_.KeepRunning;
    emit prefsChanged();
}

void ZelviApp::updatePrefs(const std::function<void(zelvi::prefs&)>& change)
{
    // The change is made on a copy, so however many fields it touches, listeners get one
    // prefsChanged.
    zelvi::prefs p = prefs_;
    change(p);
    setPrefs(std::move(p));
}

void ZelviApp::setSelectedHex(std::string hex)
{
    // An unchanged value emits nothing, which spares dependent effects a needless run.
    if (hex == selectedHex_)
        return;
    selectedHex_ = std::move(hex);
    emit selectedHexChanged();
}

void ZelviApp::setLanIPs(std::vector<std::string> ips)
{
    if (ips == lanIPs_)
        return;
    lanIPs_ = std::move(ips);
    emit lanIPsChanged();
}

void ZelviApp::setDraftText(std::string text)
{
    if (text == draftText_)
        return;
    draftText_ = std::move(text);
    emit draftTextChanged();
}

void ZelviApp::setTransferring(std::shared_ptr<const activeProgress> p)
{
    // Compares pointers, not contents. Sender::show makes a new record for each report, so each
    // one emits, while clearing an already empty value does not.
    if (p == transferring_)
        return;
    transferring_ = std::move(p);
    emit transferringChanged();
}

namespace {

void setFlag(bool& field, bool value, ZelviApp* app, void (ZelviApp::*signal)())
{
    if (field == value)
        return;
    // Stored before the signal, so a listener that calls the getter sees the new value.
    field = value;
    emit(app->*signal)();
}

} // namespace

void ZelviApp::setLoginEnabled(bool on)
{
    setFlag(loginEnabled_, on, this, &ZelviApp::loginEnabledChanged);
}
void ZelviApp::setLocalNetDenied(bool on)
{
    setFlag(localNetDenied_, on, this, &ZelviApp::localNetDeniedChanged);
}
void ZelviApp::setNotifDenied(bool on)
{
    setFlag(notifDenied_, on, this, &ZelviApp::notifDeniedChanged);
}
void ZelviApp::setSettingsOpen(bool on)
{
    setFlag(settingsOpen_, on, this, &ZelviApp::settingsOpenChanged);
}

} // namespace zelvi
