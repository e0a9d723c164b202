// Background keep-alive on the fake shell: the Android resident service (its notification, the
// starter's attempts, KeepRunning and the lifecycle), the keep-awake request during transfers,
// the iOS background time and the refresh on every return to the front.
#include "clipboard_test_support.h"

#include <QSignalSpy>

#include <atomic>
#include <future>

using namespace zelvi;
using namespace zelvi::testing;
using namespace std::chrono_literals;
using shell::Lifecycle;

namespace {

constexpr const char* kStandby = "Running in background · Ready on Wi-Fi or Hotspot";

class KeepAlive : public LinkedAppTest {
protected:
    // An Android application whose resident service can start.
    void startAndroid(const std::function<void(shell::FakeShell&)>& setup = {})
    {
        start("android", [&](shell::FakeShell& f) {
            f.device.setDataSyncSupported(true);
            if (setup)
                setup(f);
        });
    }

    int running() const { return fake.device.dataSyncRunning(); }
    size_t starts() const { return fake.device.dataSyncStarts().size(); }
    std::optional<shell::ServiceNote> lastUpdate() const
    {
        auto updates = fake.device.dataSyncUpdates();
        return updates.empty() ? std::nullopt : std::optional(updates.back());
    }
    // Waits until the running service was last told this body.
    bool updatedTo(const std::string& body)
    {
        return waitUntil([&] { return lastUpdate() && lastUpdate()->Body == body; });
    }
};

zelvipipe::PeerInfo fakePeer(std::uint8_t n, std::string alias, std::chrono::nanoseconds rtt)
{
    zelvipipe::PeerInfo p;
    p.ID.bytes.fill(n);
    p.Alias = std::move(alias);
    p.IP = "10.0.0." + std::to_string(n);
    p.RTT = rtt;
    return p;
}

std::shared_ptr<const activeProgress> progressOf(std::string name, int percent)
{
    auto p = std::make_shared<activeProgress>();
    p->Name = std::move(name);
    p->Percent = percent;
    return p;
}

TEST_F(KeepAlive, LaunchedInFrontTheServiceStartsAndFollowsThePeersUntilTheApplicationLeaves)
{
    startAndroid();
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    const auto first = fake.device.dataSyncStarts();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Note.Title, "Zelvi");
    EXPECT_EQ(first[0].Note.Body, kStandby);
    EXPECT_EQ(first[0].Note.Total, 0);
    EXPECT_FALSE(first[0].Note.Indeterminate);
    EXPECT_TRUE(first[0].WakeLock);
    // KeepRunning on Android asks for the notification permission, once.
    EXPECT_EQ(fake.notifications.prompts(), 1);

    addPeer("beta");
    ASSERT_TRUE(waitUntil([&] { return lastUpdate() && lastUpdate()->Body.starts_with("Sending to beta"); }));
    EXPECT_EQ(lastUpdate()->Title, "Zelvi");
    const std::string rest = lastUpdate()->Body.substr(std::string("Sending to beta").size());
    EXPECT_TRUE(rest.empty() || rest.starts_with(" · ")) << rest;
    addPeer("gamma");
    EXPECT_TRUE(updatedTo("Sending to All (2)"));
    EXPECT_EQ(starts(), 1u) << "a running service is updated, not started again";

    finishWork();
    EXPECT_TRUE(fake.env.leave());
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(fake.device.dataSyncStops(), 1);
    EXPECT_EQ(fake.notifications.prompts(), 1);
}

TEST_F(KeepAlive, TheNotificationTellsTheTransferOrWhoIsConnected)
{
    startAndroid();
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    const auto beta = fakePeer(2, "beta", 12300us), gamma = fakePeer(3, "gamma", 0ns);
    struct Case {
        const char* what;
        std::vector<zelvipipe::PeerInfo> peers;
        std::shared_ptr<const activeProgress> transfer;
        std::string body;
        int current;
        int total;
    };
    const std::vector<Case> cases {
        { "one peer with its round trip", { beta }, nullptr, "Sending to beta · 12.3 ms", 0, 0 },
        { "a transfer at 40 %", { beta }, progressOf("clip.mov", 40), "Sending clip.mov · 40%", 40, 100 },
        { "the transfer ended", { beta }, nullptr, "Sending to beta · 12.3 ms", 0, 0 },
        { "one peer not yet measured", { gamma }, nullptr, "Sending to gamma", 0, 0 },
        { "a transfer with nobody connected", {}, progressOf("in.bin", 7), "Sending in.bin · 7%", 7, 100 },
        { "three peers", { beta, gamma, fakePeer(4, "delta", 1ms) }, nullptr, "Sending to All (3)", 0, 0 },
        { "nobody", {}, nullptr, kStandby, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->onPeersUpdated(c.peers);
        app->setTransferring(c.transfer);
        ASSERT_TRUE(updatedTo(c.body)) << (lastUpdate() ? lastUpdate()->Body : "no update");
        const auto note = *lastUpdate();
        EXPECT_EQ(note.Title, "Zelvi");
        EXPECT_EQ(note.Current, c.current);
        EXPECT_EQ(note.Total, c.total);
        EXPECT_FALSE(note.Indeterminate);
    }
    EXPECT_EQ(starts(), 1u);
}

// How many starts fail, how many starts the first run makes, and whether a service runs after it.
struct StarterCase {
    int failures;
    size_t startsInFirstRun;
    bool runsAfterFirstRun;
};

void PrintTo(const StarterCase& c, std::ostream* os)
{
    *os << c.failures << " failures";
}

class ResidentServiceStarter : public KeepAlive, public ::testing::WithParamInterface<StarterCase> { };

TEST_P(ResidentServiceStarter, TriesFourTimesWithGrowingPausesAndAgainAtTheNextRun)
{
    const StarterCase c = GetParam();
    startAndroid([&](shell::FakeShell& f) { f.device.failDataSyncStarts(c.failures); });
    finishWork(); // the starter is one of the application's threads
    const auto tries = fake.device.dataSyncStarts();
    ASSERT_EQ(tries.size(), c.startsInFirstRun);
    EXPECT_EQ(running(), c.runsAfterFirstRun ? 1 : 0);
    const std::chrono::milliseconds pauses[] = { 150ms, 300ms, 450ms };
    for (size_t i = 1; i < tries.size(); ++i) {
        EXPECT_GE(tries[i].At - tries[i - 1].At, pauses[i - 1]) << "before attempt " << i + 1;
        EXPECT_EQ(tries[i].Note.Body, kStandby);
    }

    // The next run of an effect starts a missing service again, and leaves a running one be.
    app->setKeepRunning(true);
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    finishWork();
    EXPECT_EQ(starts(), c.startsInFirstRun + (c.runsAfterFirstRun ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Failures, ResidentServiceStarter,
    ::testing::Values(StarterCase { 0, 1, true }, StarterCase { 3, 4, true }, StarterCase { 4, 4, false }),
    [](const auto& param) { return std::to_string(param.param.failures); });

// Whether the start under way when KeepRunning goes off succeeds: the starter then stops what it
// started.
class KeepRunningOffWhileStarting : public KeepAlive, public ::testing::WithParamInterface<bool> { };

TEST_P(KeepRunningOffWhileStarting, LeavesNoServiceRunning)
{
    const bool firstSucceeds = GetParam();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    startAndroid([&](shell::FakeShell& f) {
        f.device.failDataSyncStarts(firstSucceeds ? 0 : 1);
        f.device.setDataSyncStartHook([&entered, released](int n) {
            if (n == 1) {
                entered.set_value();
                released.wait_for(10s);
            }
        });
    });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    app->setKeepRunning(false);
    settle(); // the preferences effect has seen it before the start comes back
    release.set_value();
    finishWork();
    EXPECT_EQ(starts(), 1u) << "no attempt after the switch";
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(fake.device.dataSyncStops(), firstSucceeds ? 1 : 0);

    // On again: a new start; off: the running service stops.
    app->setKeepRunning(true);
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    app->setKeepRunning(false);
    ASSERT_TRUE(waitUntil([&] { return running() == 0; }));
    finishWork();
    EXPECT_EQ(starts(), 2u);
    fake.device.setDataSyncStartHook({});
}

INSTANTIATE_TEST_SUITE_P(StartOutcome, KeepRunningOffWhileStarting, ::testing::Bool(),
    [](const auto& param) { return param.param ? "Succeeds" : "Fails"; });

TEST_F(KeepAlive, ANoteMadeWhileTheServiceStartsReachesItOnceItRuns)
{
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> lockFree { false };
    startAndroid([&](shell::FakeShell& f) {
        f.device.setDataSyncStartHook([&, released](int n) {
            if (n != 1)
                return;
            // The manager's lock is free while the platform starts the service.
            lockFree = std::async(std::launch::async, [&] {
                std::unique_lock lock(app->keepAlive().mu, std::try_to_lock);
                return lock.owns_lock();
            }).get();
            entered.set_value();
            released.wait_for(10s);
        });
    });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(lockFree);
    app->onPeersUpdated({ fakePeer(2, "beta", 2ms) });
    settle();
    release.set_value();
    EXPECT_TRUE(updatedTo("Sending to beta · 2.0 ms"));
    finishWork();
    ASSERT_EQ(starts(), 1u);
    EXPECT_EQ(fake.device.dataSyncStarts()[0].Note.Body, kStandby);
    EXPECT_EQ(fake.device.dataSyncUpdates().size(), 1u);
    fake.device.setDataSyncStartHook({});
}

// An update held up in the platform while KeepRunning goes off, with a newer note waiting: the
// stop waits for that update, and nothing reaches the service once it is stopped.
TEST_F(KeepAlive, AStopWaitsForTheUpdateUnderWayAndNoUpdateFollowsIt)
{
    startAndroid();
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    finishWork();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<std::atomic<bool>>(false); // the first update from here on
    fake.device.setDataSyncUpdateHook([released, held](int) {
        if (!held->exchange(true))
            released.wait_for(10s);
    });
    app->onPeersUpdated({ fakePeer(2, "beta", 2ms) });
    ASSERT_TRUE(waitUntil([&] { return held->load(); })) << "the update thread is in the platform";
    app->onPeersUpdated({ fakePeer(2, "beta", 2ms), fakePeer(3, "gamma", 3ms) });
    settle(); // the newer note waits for the update thread

    // The stop may wait for the held update (the UI thread is then blocked in it), so another
    // thread lets the update go: once the platform saw a stop, or after a bounded wait.
    std::atomic<bool> lockFree { false };
    auto releaser = std::async(std::launch::async, [&] {
        const auto until = std::chrono::steady_clock::now() + 500ms;
        while (fake.device.dataSyncStops() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        std::unique_lock lock(app->keepAlive().mu, std::try_to_lock);
        lockFree = lock.owns_lock();
        lock = {};
        release.set_value();
    });
    app->setKeepRunning(false);
    settle();
    releaser.get();
    finishWork();
    EXPECT_TRUE(lockFree) << "the manager's lock is free while a stop waits for an update";
    EXPECT_EQ(fake.device.dataSyncStopsDuringUpdate(), 0);
    EXPECT_EQ(fake.device.dataSyncUpdatesAfterStop(), 0);
    EXPECT_EQ(fake.device.dataSyncStops(), 1);
    EXPECT_EQ(running(), 0);
    fake.device.setDataSyncUpdateHook({});
}

TEST_F(KeepAlive, TheServiceIsNeverStartedFromTheBackground)
{
    startAndroid([](shell::FakeShell& f) { f.env.setLifecycle(Lifecycle::Background); });
    finishWork();
    app->setKeepRunning(true);
    addPeer("beta");
    fake.env.setLifecycle(Lifecycle::Inactive);
    finishWork();
    EXPECT_EQ(starts(), 0u);

    fake.env.setLifecycle(Lifecycle::Active);
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    ASSERT_TRUE(fake.device.dataSyncStarts()[0].Note.Body.starts_with("Sending to beta"));
    // Once running it stays when the application leaves the front.
    fake.env.setLifecycle(Lifecycle::Background);
    finishWork();
    EXPECT_EQ(running(), 1);
    EXPECT_EQ(starts(), 1u);
}

TEST_F(KeepAlive, AfterATimeoutTheServiceIsStartedAgainOnlyInFront)
{
    startAndroid();
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    fake.env.setLifecycle(Lifecycle::Background);
    finishWork();
    fake.device.timeOutDataSync();
    app->setKeepRunning(true);
    finishWork();
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(starts(), 1u);
    fake.env.setLifecycle(Lifecycle::Active);
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    EXPECT_EQ(starts(), 2u);
}

// The system may end the service without calling back; the application finds it inactive at the
// next run and has to stop it still, or its wake lock stays held.
TEST_F(KeepAlive, AServiceTheSystemEndedIsStoppedAndStartedAfresh)
{
    startAndroid();
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    EXPECT_EQ(fake.device.dataSyncWakeLocksHeld(), 1);
    fake.device.endDataSync();
    addPeer("beta");
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(fake.device.dataSyncWakeLocksHeld(), 1) << "the ended service still holds its wake lock";

    finishWork();
    EXPECT_TRUE(fake.env.leave());
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(fake.device.dataSyncWakeLocksHeld(), 0);
}

// The platform, and whether it keeps the device awake.
class TransferWakeLock : public ::testing::TestWithParam<std::pair<std::string, bool>> {
protected:
    TransferWakeLock() { fake.env.setVariable("ZELVI_OFFLINE", "1"); }
    shell::FakeShell fake;
};

TEST_P(TransferWakeLock, IsHeldExactlyWhileATransferShows)
{
    const auto [platform, mobile] = GetParam();
    fake.env.setPlatform(platform);
    ZelviApp app(fake.shell());
    settle();
    const auto& device = fake.device;
    EXPECT_EQ(device.awakeHeld, 0);

    app.setTransferring(progressOf("a.bin", 10));
    settle();
    EXPECT_EQ(device.awakeHeld, mobile ? 1 : 0);
    app.setTransferring(progressOf("a.bin", 60)); // a new record of the same transfer
    settle();
    EXPECT_EQ(device.awakeRequests, mobile ? 1 : 0);
    app.setTransferring(nullptr);
    settle();
    EXPECT_EQ(device.awakeHeld, 0);

    // A second transfer takes it again; leaving gives it back.
    app.setTransferring(progressOf("b.bin", 0));
    settle();
    EXPECT_EQ(device.awakeHeld, mobile ? 1 : 0);
    EXPECT_EQ(device.awakeRequests, mobile ? 2 : 0);
    EXPECT_TRUE(fake.env.leave());
    EXPECT_EQ(device.awakeHeld, 0);
    if (mobile) {
        EXPECT_EQ(device.awakeReason, "ZelviPipe file stream");
        EXPECT_TRUE(device.awakeDisplayOn);
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, TransferWakeLock,
    ::testing::Values(std::pair<std::string, bool> { "linux", false }, std::pair<std::string, bool> { "android", true },
        std::pair<std::string, bool> { "ios", true }),
    [](const auto& param) { return param.param.first; });

class ReturnToFront : public LinkedAppTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(ReturnToFront, RefreshesPermissionsAndLooksForPeersOncePerReturn)
{
    start(GetParam());
    finishWork();
    QSignalSpy roams(app.get(), &ZelviApp::roamRequested);
    const auto queriesBefore = fake.notifications.quietQueries();
    EXPECT_EQ(queriesBefore, std::vector<std::string> { "notifications" })
        << "only the start-up question: the first lifecycle report is no return";
    fake.notifications.setPermission("local-network", shell::PermissionState::Denied);
    fake.notifications.setPermission("notifications", shell::PermissionState::Denied);

    fake.env.setLifecycle(Lifecycle::Background);
    fake.env.setLifecycle(Lifecycle::Inactive); // one absence, however many states it passes
    finishWork();
    EXPECT_EQ(roams.count(), 0);
    EXPECT_FALSE(app->localNetDenied());
    fake.env.setLifecycle(Lifecycle::Active);
    finishWork();
    fake.env.setLifecycle(Lifecycle::Active); // reported again without leaving
    finishWork();

    EXPECT_EQ(roams.count(), 1);
    auto queries = fake.notifications.quietQueries();
    queries.erase(queries.begin(), queries.begin() + static_cast<std::ptrdiff_t>(queriesBefore.size()));
    EXPECT_EQ(queries, (std::vector<std::string> { "local-network", "notifications" }));
    EXPECT_TRUE(app->localNetDenied());
    EXPECT_TRUE(app->notifDenied());
    EXPECT_EQ(fake.notifications.prompts(), GetParam() == "android" ? 1 : 0) << "refreshing never prompts";

    // Only iOS asks for background time; only Android (whose service is not supported here)
    // tries its resident service; nothing asks the desktop to stay awake.
    EXPECT_EQ(fake.device.backgroundTimeRequests(), GetParam() == "ios" ? 1 : 0);
    EXPECT_EQ(fake.device.backgroundTimeHeld(), 0);
    // Four attempts in each run in front: at start and on the return.
    EXPECT_EQ(fake.device.dataSyncStarts().size(), GetParam() == "android" ? 2 * 4u : 0u);
    EXPECT_EQ(fake.device.awakeRequests, 0);
    EXPECT_TRUE(fake.device.scheduledRefreshes.empty()) << "no platform here offers background refresh";
}

INSTANTIATE_TEST_SUITE_P(Platforms, ReturnToFront, ::testing::Values("linux", "android", "ios"));

TEST_F(KeepAlive, OnIOSTheExpiryOfBackgroundTimeSuspendsTheSessions)
{
    start("ios", [](shell::FakeShell& f) { f.device.backgroundHost = true; });
    EXPECT_EQ(fake.device.scheduledRefreshes, std::vector<std::chrono::seconds> { 900s });
    auto& beta = addPeer("beta");
    fake.env.setLifecycle(Lifecycle::Inactive);
    fake.env.setLifecycle(Lifecycle::Background);
    finishWork();
    EXPECT_EQ(fake.device.backgroundTimeRequests(), 1) << "one grant for one absence";
    EXPECT_EQ(fake.device.backgroundTimeHeld(), 1);
    EXPECT_EQ(app->peers().size(), 1u) << "the links live while the time lasts";

    const size_t reportsBefore = beta.probe->peerReports();
    std::vector<size_t> appPeerCounts;
    QObject::connect(
        app.get(), &ZelviApp::peersChanged, app.get(), [&] { appPeerCounts.push_back(app->peers().size()); });
    fake.device.expireBackgroundTime();
    ASSERT_TRUE(waitUntil([&] {
        const auto lists = beta.probe->copy(beta.probe->peerLists);
        return std::any_of(lists.begin() + static_cast<std::ptrdiff_t>(reportsBefore), lists.end(),
            [](const auto& l) { return l.empty(); });
    })) << "the peer saw the link close";

    ASSERT_TRUE(waitUntil([&] { return std::ranges::count(appPeerCounts, 0u) > 0; }))
        << "the application saw it close too";

    // Back in front the link looks for peers again; the expired grant needs no release.
    QSignalSpy roams(app.get(), &ZelviApp::roamRequested);
    fake.env.setLifecycle(Lifecycle::Active);
    finishWork();
    EXPECT_EQ(roams.count(), 1);
    EXPECT_EQ(fake.device.backgroundTimeHeld(), 0);

    // Leaving the front again takes a new grant, and returning gives it back unused.
    fake.env.setLifecycle(Lifecycle::Background);
    finishWork();
    EXPECT_EQ(fake.device.backgroundTimeHeld(), 1);
    fake.env.setLifecycle(Lifecycle::Active);
    finishWork();
    EXPECT_EQ(fake.device.backgroundTimeRequests(), 2);
    EXPECT_EQ(fake.device.backgroundTimeHeld(), 0);

    // A grant held when the application leaves goes back with it.
    fake.env.setLifecycle(Lifecycle::Background);
    finishWork();
    EXPECT_TRUE(fake.env.leave());
    EXPECT_EQ(fake.device.backgroundTimeHeld(), 0);
}

} // namespace
