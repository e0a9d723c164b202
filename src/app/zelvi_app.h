// The application object: every piece of state the views read, as Qt properties with change
// signals, and every handle the actions need (the Bus, the locks, the keep-alive manager). One
// per process, created and used on the UI thread; link threads reach it only by posting.
//
// Construction runs the whole start-up: preferences and feed are loaded, the effects that save
// them and follow system wakes are registered, the permission questions are asked and, unless
// offline, the Bus is started on a thread of its own. Destruction stops the Bus and joins every
// thread the object started before any of its state goes away.
#pragma once

#include "app/active_progress.h"
#include "app/app_language.h"
#include "app/atomic_text.h"
#include "app/clip_guard.h"
#include "app/feed_item.h"
#include "app/feed_model.h"
#include "app/keep_alive.h"
#include "app/peer_list_model.h"
#include "app/prefs.h"
#include "app/toaster.h"
#include "shell/shell.h"

#include "zelvipipe/bus.h"
#include "zelvipipe/thread_group.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvi {

class EndpointResolver;
class Effect;
class ClipboardSync;
class LocalClipboard;
class Sender;

struct AppOptions {
    // Adjusts the link's configuration just before it starts: tests and lab tools listen on
    // loopback, name endpoints or turn the radar off. The program passes none.
    std::function<void(zelvipipe::BusConfig&)> tuneBus;
};

// Where a send goes: one peer, or every connected peer (the zero NodeID).
struct Target {
    std::string Label;
    zelvipipe::NodeID ID;
};

class ZelviApp final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool offline READ offline CONSTANT)
    Q_PROPERTY(QString model READ modelText CONSTANT)
    Q_PROPERTY(QString plat READ platText CONSTANT)
    Q_PROPERTY(zelvi::prefs prefs READ prefs NOTIFY prefsChanged)
    Q_PROPERTY(std::vector<zelvipipe::PeerInfo> peers READ peers NOTIFY peersChanged)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY peersChanged)
    Q_PROPERTY(QString selectedHex READ selectedHexText WRITE setSelectedHexText NOTIFY selectedHexChanged)
    Q_PROPERTY(QStringList lanIPs READ lanIPsText NOTIFY lanIPsChanged)
    Q_PROPERTY(QString draftText READ draftTextQ WRITE setDraftTextQ NOTIFY draftTextChanged)
    Q_PROPERTY(QVariant transferring READ transferringValue NOTIFY transferringChanged)
    Q_PROPERTY(std::vector<zelvi::feedItem> feed READ feed NOTIFY feedChanged)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY loginEnabledChanged)
    Q_PROPERTY(bool localNetDenied READ localNetDenied NOTIFY localNetDeniedChanged)
    Q_PROPERTY(bool notifDenied READ notifDenied NOTIFY notifDeniedChanged)
    Q_PROPERTY(bool settingsOpen READ settingsOpen WRITE setSettingsOpen NOTIFY settingsOpenChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(zelvi::Toaster* toaster READ toaster CONSTANT)
    Q_PROPERTY(zelvi::PeerListModel* peerModel READ peerModel CONSTANT)
    Q_PROPERTY(zelvi::FeedModel* feedModel READ feedModel CONSTANT)

public:
    static constexpr size_t kFeedCap = 25;
    static constexpr size_t kEndpointCap = 12;
    static constexpr const char* kServiceType = "_zelvipipe._tcp";

    // newZelviApp: the shell outlives the object.
    explicit ZelviApp(shell::Shell shell, AppOptions options = {}, QObject* parent = nullptr);
    ~ZelviApp() override;

    // Getters of reactive values subscribe a running effect; the fields themselves are peeks.
    bool offline() const { return offline_; }
    const std::string& model() const { return model_; }
    const std::string& plat() const { return plat_; }
    const zelvi::prefs& prefs() const;
    const std::vector<zelvipipe::PeerInfo>& peers() const;
    int peerCount() const { return static_cast<int>(peers().size()); }
    const std::string& selectedHex() const;
    const std::vector<std::string>& lanIPs() const;
    const std::string& draftText() const;
    std::shared_ptr<const activeProgress> transferring() const;
    // The same for the views: an activeProgress, or nothing.
    QVariant transferringValue() const;
    const std::vector<feedItem>& feed() const;
    bool loginEnabled() const;
    bool localNetDenied() const;
    bool notifDenied() const;
    bool settingsOpen() const;
    bool dark() const;
    Toaster* toaster() const { return toaster_; }
    PeerListModel* peerModel() const { return peerModel_; }
    FeedModel* feedModel() const { return feedModel_; }
    const CatalogScope& scope() const { return language_->scope(); }
    const shell::Shell& shell() const { return shell_; }

    // Writers, each with its value's equality rule: preferences, peers and feed notify on every
    // write; the texts, lists and switches only on a change; the progress record on every new
    // record.
    void setPrefs(zelvi::prefs p);
    void updatePrefs(const std::function<void(zelvi::prefs&)>& change);
    void setSelectedHex(std::string hex);
    void setLanIPs(std::vector<std::string> ips);
    void setDraftText(std::string text);
    void setTransferring(std::shared_ptr<const activeProgress> p);
    void setLoginEnabled(bool on);
    void setLocalNetDenied(bool on);
    void setNotifDenied(bool on);
    Q_INVOKABLE void setSettingsOpen(bool on);

    // The running Bus, or none: before it started, offline, or when it could not start.
    std::shared_ptr<zelvipipe::Bus> currentBus() const;
    // Haptic feedback of kind 1 to 9 on mobile devices; nothing elsewhere.
    Q_INVOKABLE void haptic(int kind);
    // Registers an effect owned by this object.
    Effect* effect(std::function<void()> body);
    // Runs fn on the UI thread; from any thread.
    void post(std::function<void()> fn);
    // Starts fn on a thread of its own that this object joins before it goes away.
    void spawn(std::move_only_function<void()> fn) { threads_.spawn(std::move(fn)); }
    // Done once this object is going away: the parent of every send's token.
    const zelvipipe::CancelToken& lifetime() const { return lifetime_; }
    // Threads of this object that have not finished yet (start-up, sends, folder walks).
    size_t threadCount() const { return threads_.running(); }

    // What the settings sheet and the feed rows do: each switch writes its own preference (or
    // the login item), the rows reveal or open a file, the banners open a permission's settings.
    Q_INVOKABLE void setAutoClipboard(bool on);
    Q_INVOKABLE void setAutoAccept(bool on);
    Q_INVOKABLE void setSaveClipImageToDownloads(bool on);
    Q_INVOKABLE void setKeepRunning(bool on);
    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void revealPath(const QString& path);
    Q_INVOKABLE void openPath(const QString& path);
    Q_INVOKABLE void openPermissionSettings(const QString& name);

    // Preferences and feed.
    void prependFeed(feedItem item);
    // The wall clock's time in Unix seconds, as feed entries carry it.
    std::int64_t unixNow() const;
    // The receive folder; safe from any thread.
    std::string receiveDir() const;

    // Peer list and link wiring.
    void onPeersUpdated(std::vector<zelvipipe::PeerInfo> list);
    Target selectedTarget() const;
    void rememberEndpoint(const std::string& endpoint);

    // Receiving: a system notification only while no window of the application is active (the
    // notification permission is asked for once, the first time); the permission request.
    void notifyIfBackground(const shell::Notification& n);
    void ensureNotificationPermission();

    // Clipboard sync: the watcher and the paste-and-send command ("mod+v" and the paste buttons).
    Q_INVOKABLE void manualPushClipboard();
    ClipboardSync& clipboardSync() { return *clipboardSync_; }

    // Clipboard guard and the guarded local clipboard writes: content written through these is
    // never taken for the user's own copy and sent back.
    clipGuard& clip() { return *clip_; }
    void writeLocalClipboardText(const std::string& text);
    void writeLocalClipboardImage(zelvipipe::Bytes png);
    void writeLocalClipboardFiles(
        const std::vector<std::string>& paths, std::function<void(std::string error)> done = {});

    // Clipboard image cache: a file in the cache folder for the bytes ("" when it could not be
    // written), and where a received clipboard image is stored (the receive folder when the user
    // asked for it, else the cache).
    std::string clipCacheDir() const;
    std::string cacheBytes(std::string_view name, zelvipipe::ByteView data) const;
    std::string cacheClipboardImage(zelvipipe::ByteView png) const;
    std::string storeClipboardImage(zelvipipe::ByteView png) const;

    // Sending; the views call the invokable ones. Texts and batches go to selectedTarget().
    // The composer's text, unless the same text was just sent.
    Q_INVOKABLE void submitDraftText();
    // interactive: a person asked, so success and failure show; isAuto: the clipboard sync's own
    // push, for the link's echo check; secret: a password manager marked the text, so it is sent
    // but not recorded in the feed.
    void pushTextNow(const std::string& text, bool interactive, bool isAuto, bool secret = false);
    Q_INVOKABLE void pickAndSendPhotos();
    Q_INVOKABLE void pickAndSendFiles();
    // URIs dropped on the window (clipboard false) or pasted (true): file URLs become local paths,
    // others are opened through the platform. The views pass urls or strings.
    Q_INVOKABLE void dropURIsAndSend(const QVariantList& uris, bool clipboard);
    void dropURIsAndSend(const std::vector<std::string>& uris, bool clipboard);
    // Files and folders, walked off the UI thread; clipboard and isAuto as the clipboard sync
    // gives them, both false for a drop or a file opened with the program.
    void sendLocalPaths(std::vector<std::string> paths, bool clipboard, bool isAuto);
    // Items another application shared in (mobile): files wait for a peer, texts are pushed.
    void handleSharedItems(const std::vector<shell::SharedItem>& items);
    // Sends the shared files that waited, once a peer and the link are there.
    void flushPendingShares();
    // One batch; paths[i], where present, is the local file behind files[i], for the feed.
    void sendOutgoingFilesWithPaths(std::vector<zelvipipe::OutgoingFile> files, std::vector<std::string> paths);
    // The progress bar's cancel button.
    Q_INVOKABLE void cancelTransfer();
    // The progress update, for every TransferProgress of the link, in either direction.
    void onProgress(const zelvipipe::TransferProgress& progress);
    // With no peer: the warning toast (after haptic 8 when asked) and true.
    bool warnWithoutPeers(bool withHaptic);
    // The user's text for a send error; "" for none.
    std::string friendlySendError(const std::optional<zelvipipe::Error>& error) const;

    // Feed actions. The views name the entry by its ID; an ID no longer in the feed does nothing.
    Q_INVOKABLE void copyFeedItem(const QString& id);
    Q_INVOKABLE void saveFeedImageToPhotos(const QString& id);
    Q_INVOKABLE void shareFeedItem(const QString& id);
    void copyFeedItem(const feedItem& item);
    void saveFeedImageToPhotos(const feedItem& item);
    void shareFeedItem(const feedItem& item);
    // Shows the receive folder in the file manager (desktop) or opens it; creates it first.
    Q_INVOKABLE void openReceiveFolder();

    // Set once at start.
    const std::string& identityDir() const { return identityDir_; }
    const std::string& tempDir() const { return tempDir_; }
    std::string aliasForLink() const { return aliasAtomic_.load(); }
    bool autoAcceptForLink() const { return autoAtomic_.load(); }
    keepAliveManager& keepAlive() { return *keepAlive_; }

signals:
    void prefsChanged();
    void peersChanged();
    void selectedHexChanged();
    void lanIPsChanged();
    void draftTextChanged();
    void transferringChanged();
    void feedChanged();
    void loginEnabledChanged();
    void localNetDeniedChanged();
    void notifDeniedChanged();
    void settingsOpenChanged();
    void darkChanged();
    // The Bus was asked to look for peers again (a wake, a network change, a permission answer).
    void roamRequested();
    // The Bus started; emitted on the UI thread once its port is known.
    void busStarted(int port);
    // Items the link delivered, on the UI thread. The clipboard, receiving and progress handling
    // connect here.
    void clipTextReceived(const zelvipipe::PeerInfo& from, const std::string& text);
    void clipImageReceived(const zelvipipe::PeerInfo& from, const zelvipipe::Bytes& png);
    void fileReceived(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& file);
    void progressReported(const zelvipipe::TransferProgress& progress);

private:
    QString modelText() const { return QString::fromStdString(model_); }
    QString platText() const { return QString::fromStdString(plat_); }
    QString selectedHexText() const { return QString::fromStdString(selectedHex()); }
    void setSelectedHexText(const QString& hex) { setSelectedHex(hex.toStdString()); }
    QStringList lanIPsText() const;
    QString draftTextQ() const { return QString::fromStdString(draftText()); }
    void setDraftTextQ(const QString& text) { setDraftText(text.toStdString()); }

    // Start-up pieces.
    zelvi::prefs loadPrefs() const;
    std::optional<std::vector<feedItem>> loadFeed() const;
    void makeIdentityDir();
    void registerSavers();
    void registerSystemHandlers();
    void registerExitHook();
    void saveJSON(const std::string& key, const std::string& text);
    // Background keep-alive and permissions: the lifecycle, transfer and preferences effects and
    // the exit step that gives back what they hold.
    void setupBackgroundAndPermissions();
    void onLifecycle(bool resumed, shell::Lifecycle state);
    bool isAndroidRuntime() const;
    // Re-reads the local-network and notification permission states without prompting.
    void refreshPermissionStates();
    // Holds or releases the keep-awake request (mobile only).
    void syncTransferWakeLock(bool on);
    // Starts, updates or stops the resident service as KeepRunning, the lifecycle and the state
    // shown in its notification ask (Android only).
    void syncAndroidResidentService();
    void stopAndroidResidentService();
    shell::ServiceNote buildAndroidForegroundNote() const;
    // The threads of the resident service: up to four attempts to start it, and the hand-over of
    // the newest note to the running service.
    void runResidentServiceStarter(shell::ServiceNote note);
    void runResidentServiceUpdates();

    // Link wiring.
    void startBus();
    zelvipipe::BusConfig busConfig(zelvipipe::IdentityPtr identity, std::vector<std::string> endpoints);
    void onBusStarted(const std::shared_ptr<zelvipipe::Bus>& bus);
    void startBonjour(const std::shared_ptr<zelvipipe::Bus>& bus);
    void onServiceEvent(const shell::ServiceEvent& ev);
    void roam();

    // Handlers of link events, each handing the event on through the signals above at its end;
    // hooks filled in by the sending and clipboard handling.
    void onRemoteClipText(const zelvipipe::PeerInfo& from, const std::string& text);
    void onRemoteClipImage(const zelvipipe::PeerInfo& from, const zelvipipe::Bytes& png);
    void onRemoteFile(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& file);
    void startClipboardWatcher();

    std::optional<feedItem> feedEntry(const QString& id) const;
    // sendLocalPaths with files that go first in the same batch.
    void scanAndSend(
        std::vector<zelvipipe::OutgoingFile> first, std::vector<std::string> paths, bool clipboard, bool isAuto);

    shell::Shell shell_;
    AppOptions options_;
    AppLanguage* language_ { nullptr };
    Toaster* toaster_ { nullptr };
    PeerListModel* peerModel_ { nullptr };
    FeedModel* feedModel_ { nullptr };
    bool offline_ { false };
    std::string model_;
    std::string plat_;

    zelvi::prefs prefs_;
    std::vector<zelvipipe::PeerInfo> peers_;
    std::string selectedHex_;
    std::vector<std::string> lanIPs_;
    std::string draftText_;
    std::shared_ptr<const activeProgress> transferring_;
    // Nothing while the feed was neither loaded nor filled: it is then stored as null.
    std::optional<std::vector<feedItem>> feed_;
    bool loginEnabled_ { false };
    bool localNetDenied_ { false };
    bool notifDenied_ { false };
    bool settingsOpen_ { false };

    std::shared_ptr<clipGuard> clip_;
    LocalClipboard* localClipboard_ { nullptr };
    ClipboardSync* clipboardSync_ { nullptr };
    // Shared with the resident service's timeout, which the platform may call at any time.
    std::shared_ptr<keepAliveManager> keepAlive_;
    AtomicText aliasAtomic_;
    std::atomic<bool> autoAtomic_ { true };
    std::atomic<bool> notifRequested_ { false };
    std::string identityDir_;
    std::string tempDir_;
    std::int64_t handledWakes_ { 0 };

    // Copies of preferences that link threads read.
    AtomicText receiveDirCopy_;
    std::atomic<bool> keepRunningCopy_ { true };

    mutable std::mutex busMu_; // bus_
    std::shared_ptr<zelvipipe::Bus> bus_;
    // Outgoing batches, the progress record and the shared files waiting for a peer.
    std::unique_ptr<Sender> sender_;
    zelvipipe::CancelToken lifetime_ = zelvipipe::CancelToken().child();
    // Done once the application leaves: the resident service's starter gives up.
    zelvipipe::CancelToken keepAliveStop_ = lifetime_.child();

    std::unique_ptr<shell::DnssdHandle> advert_;
    std::unique_ptr<shell::DnssdHandle> browse_;
    std::unique_ptr<EndpointResolver> resolver_;
    std::atomic<bool> closing_ { false };
    // Last: joined first on destruction.
    zelvipipe::ThreadGroup threads_;
};

} // namespace zelvi
