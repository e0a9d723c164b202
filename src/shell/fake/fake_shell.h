// A scriptable shell for tests: any platform name, desktop or mobile, in-memory storage, a
// clipboard with a change count, recorded notifications and haptics, permission answers and
// DNS-SD events that the test gives, a wake counter, lifecycle state and clock the test sets.
// Answers that a real platform gives later are delivered through the event loop.
#pragma once

#include "shell/shell.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvi::shell {

class FakeEnvironment final : public Environment {
    Q_OBJECT
public:
    std::string platform() const override { return platform_; }
    std::string osName() const override { return osName_.empty() ? platform_ : osName_; }
    bool isDesktop() const override { return desktop_; }
    std::string deviceName() const override { return deviceName_; }
    std::string deviceModel() const override { return deviceModel_; }
    std::string dataDir() const override { return dataDir_; }
    std::string homeDir() const override { return homeDir_; }
    std::optional<std::string> downloadsDir() const override { return downloadsDir_; }
    std::optional<std::string> variable(const std::string& name) const override;
    std::optional<std::string> hostName() const override { return hostName_; }
    std::string preferredLanguage() const override { return language_; }
    bool launchedAtLogin() const override { return launchedAtLogin_; }
    Lifecycle lifecycle() const override { return lifecycle_; }
    std::int64_t wakeCount() const override { return wakes_; }
    bool systemDark() const override { return dark_; }
    void onLeave(LeaveHook hook) override { leaveHooks_.push_back(std::move(hook)); }

    // Sets the platform name; desktop unless it is "android" or "ios".
    void setPlatform(std::string name);
    void setDesktop(bool on) { desktop_ = on; }
    void setOsName(std::string name) { osName_ = std::move(name); }
    void setDeviceName(std::string name) { deviceName_ = std::move(name); }
    void setDeviceModel(std::string model) { deviceModel_ = std::move(model); }
    void setDataDir(std::string dir) { dataDir_ = std::move(dir); }
    void setHomeDir(std::string dir) { homeDir_ = std::move(dir); }
    void setDownloadsDir(std::optional<std::string> dir) { downloadsDir_ = std::move(dir); }
    void setHostName(std::optional<std::string> name) { hostName_ = std::move(name); }
    void setLaunchedAtLogin(bool on) { launchedAtLogin_ = on; }
    // Sets a variable; nothing unsets it.
    void setVariable(const std::string& name, std::optional<std::string> value);
    void setPreferredLanguage(std::string tag);
    void setLifecycle(Lifecycle state);
    // Reports a system wake: the counter goes up by one.
    void wake();
    // Sets the counter without a wake, as a shell that re-reports an unchanged count does.
    void setWakeCount(std::int64_t count);
    void setSystemDark(bool dark);
    void changeNetwork(bool online = true, bool metered = false) { emit networkChanged(online, metered); }

    // Runs the leave hooks as a quitting shell does; true when all of them completed in time.
    bool leave(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    std::string platform_ { "linux" };
    std::string osName_;
    bool desktop_ { true };
    std::string deviceName_;
    std::string deviceModel_;
    std::string dataDir_;
    std::string homeDir_;
    std::optional<std::string> downloadsDir_;
    std::optional<std::string> hostName_;
    std::map<std::string, std::string> variables_;
    std::string language_ { "en" };
    bool launchedAtLogin_ { false };
    Lifecycle lifecycle_ { Lifecycle::Active };
    std::int64_t wakes_ { 0 };
    bool dark_ { false };
    std::vector<LeaveHook> leaveHooks_;
};

class MemoryStorage final : public KeyValueStorage {
public:
    std::optional<std::string> read(const std::string& key) const override;
    bool write(const std::string& key, const std::string& value) override;

    void set(const std::string& key, std::string value);
    void erase(const std::string& key);
    // How many writes the key has had.
    int writes(const std::string& key) const;
    void failWrites(bool on) { failWrites_ = on; }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> values_;
    std::map<std::string, int> writes_;
    bool failWrites_ { false };
};

// Timers on a clock that only moves when the test moves it.
class ManualTimers final : public Timers {
public:
    Clock::time_point now() const override { return now_; }
    std::chrono::system_clock::time_point wallNow() const override { return wall_ + (now_ - start_); }
    void runLater(std::chrono::milliseconds delay, const QObject* context, std::function<void()> fn) override;

    // Moves the clock forward, running every timer that falls due on the way, in order.
    void advance(std::chrono::milliseconds d);
    void setWallNow(std::chrono::system_clock::time_point t) { wall_ = t - (now_ - start_); }
    size_t pending() const { return due_.size(); }

private:
    struct Due {
        QPointer<const QObject> context;
        std::function<void()> fn;
    };
    Clock::time_point start_ { Clock::time_point() + std::chrono::hours(1) };
    Clock::time_point now_ { start_ };
    std::chrono::system_clock::time_point wall_ { std::chrono::system_clock::now() };
    std::multimap<Clock::time_point, Due> due_;
};

class FakeClipboard final : public Clipboard {
public:
    void changeCount(std::function<void(std::int64_t)> done) override { done(unreadable_ ? -1 : count_); }
    void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void readSecret(std::function<void(bool)> done) override { done(secret_); }
    void readFiles(std::function<void(std::vector<std::string>)> done) override;
    void readImage(std::function<void(ClipImage)> done) override;
    void readItems(std::function<void(std::vector<ClipItem>, std::string)> done) override;
    void readText(std::function<void(std::string)> done) override;
    void writeText(const std::string& text) override;
    void writeImage(const zelvipipe::Bytes& png) override;
    void writeFiles(const std::vector<std::string>& paths, std::function<void(std::string)> done) override;

    // What the user copies: replaces the content (an image leaves the text beside it, as an
    // application that copies both does) and counts a change.
    void userCopiesText(std::string text);
    void userCopiesImage(zelvipipe::Bytes png);
    // Files, with an image of them beside when given (the text stays), in one change.
    void userCopiesFiles(std::vector<std::string> urls, zelvipipe::Bytes imageBeside = {});
    // Text that a password manager marks as secret.
    void userCopiesSecretText(std::string text);
    void setItems(std::vector<ClipItem> items) { items_ = std::move(items); }
    // -1 makes the count unreadable.
    void setUnreadableCount(bool on) { unreadable_ = on; }
    // File writes fail with this text (and change nothing) while it is not empty.
    void setFileWriteError(std::string error) { fileWriteError_ = std::move(error); }
    // Off: changes are not announced to the change handler, as on platforms without a signal.
    void setAnnouncesChanges(bool on) { announces_ = on; }
    // An image that cannot be read, with this error.
    void setImageError(std::string error) { image_ = ClipImage { {}, false, std::move(error), 0, 0 }; }

    std::int64_t count() const { return count_; }
    const std::string& text() const { return text_; }
    const ClipImage& image() const { return image_; }
    const std::vector<std::string>& files() const { return files_; }
    // Every programmatic write, in order: "text:...", "image:<bytes>", "files:<n>".
    const std::vector<std::string>& writes() const { return writes_; }
    // Reads of files, image, items and text so far, as "files", "image", "items", "text".
    const std::vector<std::string>& reads() const { return reads_; }

private:
    // Counts a change and calls the change handler at once.
    void changed(bool secret = false);
    std::int64_t count_ { 0 };
    bool unreadable_ { false };
    bool secret_ { false };
    std::string fileWriteError_;
    bool announces_ { true };
    std::function<void()> handler_;
    std::vector<std::string> reads_;
    std::string text_;
    ClipImage image_;
    std::vector<std::string> files_;
    std::vector<ClipItem> items_;
    std::vector<std::string> writes_;
};

class FakeNotifications final : public QObject, public Notifications {
    Q_OBJECT
public:
    void show(const Notification& n) override { shown_.push_back(n); }
    void notificationPermission(bool prompt, std::function<void(PermissionState)> done) override;
    void requestPermission(const std::string& name, std::function<void(PermissionState)> done) override;
    void permissionStatus(const std::string& name, std::function<void(PermissionState)> done) override;
    void openPermissionSettings(const std::string& name) override { settingsOpened_.push_back(name); }

    // The state every later question about the permission ("notifications" for notifications)
    // is answered with; Granted when the test set none.
    void setPermission(const std::string& name, PermissionState state) { states_[name] = state; }
    const std::vector<Notification>& shown() const { return shown_; }
    int prompts() const { return prompts_; }
    const std::vector<std::string>& requests() const { return requests_; }
    // Questions answered without prompting: named permissions, and the notification permission
    // as "notifications".
    const std::vector<std::string>& quietQueries() const { return quietQueries_; }
    const std::vector<std::string>& settingsOpened() const { return settingsOpened_; }

private:
    void answer(const std::string& name, std::function<void(PermissionState)> done);
    std::map<std::string, PermissionState> states_;
    std::vector<Notification> shown_;
    std::vector<std::string> requests_;
    std::vector<std::string> quietQueries_;
    std::vector<std::string> settingsOpened_;
    int prompts_ { 0 };
};

class FakeFiles final : public Files {
public:
    void pickPhotos(
        const std::string& title, int maxCount, std::function<void(std::vector<PickedPhoto>)> done) override;
    void pickFiles(const std::string& title, int maxCount,
        std::function<void(std::vector<PlatformFile>, std::string)> done) override;
    zelvipipe::Result<PlatformFile> openURI(const std::string& uri) override;
    void shareText(const std::string& text) override { sharedTexts.push_back(text); }
    void shareFiles(const std::vector<ShareFile>& files) override { sharedFiles.push_back(files); }
    void saveToPhotos(const ShareFile& file, std::function<void(bool, std::string)> done) override;
    void reveal(const std::string& path) override { revealed.push_back(path); }
    void open(const std::string& path) override { opened.push_back(path); }

    // Scripted answers and recorded calls.
    std::vector<PickedPhoto> photosToPick;
    std::vector<PlatformFile> filesToPick;
    std::string pickError;
    std::map<std::string, PlatformFile> uris;
    bool photoSaveSucceeds { true };
    int lastPickLimit { 0 };
    std::string lastPickTitle;
    std::vector<std::string> sharedTexts;
    std::vector<std::vector<ShareFile>> sharedFiles;
    std::vector<ShareFile> savedPhotos;
    std::vector<std::string> revealed;
    std::vector<std::string> opened;
};

class FakeLoginItem final : public QObject, public LoginItem {
    Q_OBJECT
public:
    void isEnabled(std::function<void(bool)> done) override;
    void setEnabled(bool on, std::function<void(std::string)> done) override;
    bool enabled { false };
    int queries { 0 };
    // When set, setEnabled changes nothing and answers with this error.
    std::string refusal;
};

class FakeDnssd final : public Dnssd {
    Q_OBJECT
public:
    struct Advert {
        std::string Name, Type, Host;
        int Port { 0 };
    };

    bool available() const override { return available_; }
    zelvipipe::Result<std::unique_ptr<DnssdHandle>> advertise(const std::string& name, const std::string& type,
        const std::string& host, int port, const std::map<std::string, std::string>& text) override;
    zelvipipe::Result<std::unique_ptr<DnssdHandle>> browse(
        const std::string& type, std::function<void(const ServiceEvent&)> onEvent) override;
    zelvipipe::Result<std::vector<std::string>> resolveHost(const std::string& host) const override;

    void setAvailable(bool on);
    // Delivers a browse event to every running browse of its type.
    void deliver(const ServiceEvent& ev);
    // What resolveHost answers for the name; names without an entry do not resolve.
    void setResolution(const std::string& host, std::vector<std::string> addresses);
    // Every name resolveHost was asked for.
    std::vector<std::string> resolved() const;
    std::vector<Advert> adverts() const;
    int browses() const;

private:
    struct Browse;
    class Handle;
    bool available_ { true };
    mutable std::mutex mu_;
    std::map<std::string, std::vector<std::string>> resolutions_;
    mutable std::vector<std::string> resolved_;
    std::vector<Advert> adverts_;
    std::vector<std::shared_ptr<Browse>> browses_;
};

class FakeDeviceServices final : public DeviceServices {
public:
    std::function<void()> keepAwake(const std::string& reason, bool keepDisplayOn) override;
    void haptic(int kind) override { haptics.push_back(kind); }
    void onBackgroundRefresh(BackgroundHandler handler) override { refreshHandler = std::move(handler); }
    void onBackgroundProcessing(BackgroundHandler handler) override { processingHandler = std::move(handler); }
    bool hasBackgroundRefreshHost() const override { return backgroundHost; }
    zelvipipe::Status scheduleBackgroundRefresh(std::chrono::seconds minimumInterval) override;
    std::function<void()> beginBackgroundTime(std::function<void()> onExpire) override;
    bool dataSyncSupported() const override;
    zelvipipe::Result<std::unique_ptr<DataSyncService>> startDataSync(
        const ServiceNote& note, bool wakeLock, std::function<void()> onTimeout) override;
    void onSharedItems(std::function<void(std::vector<SharedItem>)> handler) override
    {
        sharedHandler = std::move(handler);
    }

    std::vector<int> haptics;
    // Keep-awake requests (UI thread): how many are held now, how many were made, the last one.
    int awakeHeld { 0 };
    int awakeRequests { 0 };
    std::string awakeReason;
    bool awakeDisplayOn { false };
    BackgroundHandler refreshHandler;
    BackgroundHandler processingHandler;
    bool backgroundHost { false };
    std::vector<std::chrono::seconds> scheduledRefreshes;
    std::function<void(std::vector<SharedItem>)> sharedHandler;

    // Background time (UI thread): how much is held now and how often it was asked for. Expiring
    // withdraws everything held and runs the expiry callables, as the system does.
    int backgroundTimeHeld() const;
    int backgroundTimeRequests() const { return backgroundTimeRequests_; }
    void expireBackgroundTime();

    // The data-sync service; starts come from worker threads, so all of this is locked.
    struct DataSyncStart {
        ServiceNote Note;
        bool WakeLock { false };
        std::chrono::steady_clock::time_point At;
        bool Succeeded { false };
    };
    // Whether starts can succeed at all; also the answer of dataSyncSupported.
    void setDataSyncSupported(bool on);
    // The next n starts fail.
    void failDataSyncStarts(int n);
    // Runs at the beginning of every start, on the starting thread, with the number of the start
    // (1 for the first); a test holds a start up in it.
    void setDataSyncStartHook(std::function<void(int)> hook);
    std::vector<DataSyncStart> dataSyncStarts() const;
    // The notes of every update of a running service, in order.
    std::vector<ServiceNote> dataSyncUpdates() const;
    // Runs at the beginning of every update, on the updating thread, with the number of the
    // update (1 for the first); a test holds an update up in it.
    void setDataSyncUpdateHook(std::function<void(int)> hook);
    // Updates called on a service its owner had stopped, and stops called while an update of the
    // same service was under way: neither may happen on a real platform.
    int dataSyncUpdatesAfterStop() const;
    int dataSyncStopsDuringUpdate() const;
    int dataSyncStops() const;
    // Services started and neither stopped nor timed out.
    int dataSyncRunning() const;
    // Wake locks of services started with the flag on: each holds its own until its owner stops
    // it, whether or not the system has ended the service.
    int dataSyncWakeLocksHeld() const;
    // The system reclaims every running service without telling: each is no longer active.
    void endDataSync();
    // The system ends every running service for having run too long: each is no longer active
    // and its timeout callable runs, on this thread.
    void timeOutDataSync();

private:
    class Service;
    struct Lease;
    int backgroundTimeRequests_ { 0 };
    std::vector<std::shared_ptr<Lease>> leases_;

    mutable std::mutex syncMu_;
    bool dataSync_ { false };
    int failStarts_ { 0 };
    std::function<void(int)> startHook_;
    std::function<void(int)> updateHook_;
    int updateCalls_ { 0 };
    int updatesAfterStop_ { 0 };
    int stopsDuringUpdate_ { 0 };
    std::vector<DataSyncStart> starts_;
    std::vector<ServiceNote> updates_;
    int stops_ { 0 };
    std::vector<std::shared_ptr<Service>> services_;
};

// Every fake, put together.
class FakeShell {
public:
    // A desktop "linux" shell without a data directory.
    FakeShell() = default;
    explicit FakeShell(const std::string& platform) { env.setPlatform(platform); }

    Shell shell();

    FakeEnvironment env;
    MemoryStorage storage;
    ManualTimers timers;
    FakeClipboard clipboard;
    FakeNotifications notifications;
    FakeFiles files;
    FakeLoginItem loginItem;
    FakeDnssd dnssd;
    FakeDeviceServices device;
};

} // namespace zelvi::shell
