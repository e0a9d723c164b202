// The application's reactive state: the feed cap, the target choice, remembered endpoints, the
// equality rules and the effects that follow them.
#include "app_test_support.h"

#include "temp_dir.h"

#include "app/effect.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using shell::FakeShell;

namespace {

// Builds a peer whose every ID byte is n and whose address ends in n, so peer(2, "beta") is at
// 10.0.0.2. Use n of at least 1: an all-zero ID is what the target choice uses for "no single
// peer".
zelvipipe::PeerInfo peer(std::uint8_t n, std::string alias)
{
    zelvipipe::PeerInfo p;
    p.ID.bytes.fill(n);
    p.Alias = std::move(alias);
    p.IP = "10.0.0." + std::to_string(n);
    p.ListenPort = 53319;
    return p;
}

// Both the ID and the timestamp follow n, so a larger n is a newer entry: entry(30) is "id30" at
// 1700000030.
feedItem entry(int n)
{
    return feedItem { "id" + std::to_string(n), "text", "in", "pi", "t" + std::to_string(n), "", "", 0,
        1700000000 + n };
}

class AppState : public ::testing::Test {
protected:
    // The variable is set in the constructor, so it is in place before a test body builds its
    // ZelviApp. A test that needs the link has to clear it first.
    AppState() { fake.env.setVariable("ZELVI_OFFLINE", "1"); }
    FakeShell fake;
};

TEST_F(AppState, TheFeedKeepsTheNewest25)
{
    std::string stored40 = "[";
    for (int i = 0; i < 40; ++i)
        stored40 += (i ? "," : "") + std::string(R"({"id":"s)") + std::to_string(i) + R"(","kind":"file"})";
    fake.storage.set("feed_v2", stored40 + "]");
    ZelviApp app(fake.shell());
    // Watches the model's signals for the rest of the test and aborts at the first inconsistent
    // row change, such as a removal that was not announced.
    QAbstractItemModelTester tester(app.feedModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(app.feed().size(), 40u); // taken as stored
    // The cap is applied on insertion, not on loading: "id1" and the first 24 stored entries, s0
    // to s23, make 25.
    app.prependFeed(entry(1));
    ASSERT_EQ(app.feed().size(), 25u);
    EXPECT_EQ(app.feed()[0].ID, "id1");
    EXPECT_EQ(app.feed()[24].ID, "s23");
    // These 29 more push out every stored entry. With id30 at index 0, index 24 holds id6.
    for (int i = 2; i <= 30; ++i)
        app.prependFeed(entry(i));
    ASSERT_EQ(app.feed().size(), 25u);
    EXPECT_EQ(app.feed()[0].ID, "id30");
    EXPECT_EQ(app.feed()[24].ID, "id6");
    EXPECT_EQ(app.feedModel()->rowCount(), 25);
    EXPECT_EQ(app.feedModel()->data(app.feedModel()->index(0), FeedModel::ItemIdRole).toString(), "id30");
    settle();
    EXPECT_NE(stored(fake).feed->find(R"("id":"id30")"), std::string::npos);
    // The closing quote in the pattern keeps a longer ID that begins with "id5" from matching.
    EXPECT_EQ(stored(fake).feed->find(R"("id":"id5")"), std::string::npos);
}

TEST_F(AppState, TheTargetIsThePickThenTheOnlyPeerThenAll)
{
    ZelviApp app(fake.shell());
    QAbstractItemModelTester tester(app.peerModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto a = peer(1, "alpha"), b = peer(2, "beta"), c = peer(3, "gamma");

    EXPECT_EQ(app.selectedTarget().Label, "");
    EXPECT_TRUE(app.selectedTarget().ID.IsZero());

    // The pick is made by hex ID and is looked up among the listed peers, so the list has to be
    // set first.
    app.onPeersUpdated({ a, b });
    app.setSelectedHex(b.ID.Hex());
    EXPECT_EQ(app.selectedTarget().Label, "beta");
    EXPECT_EQ(app.selectedTarget().ID, b.ID);

    app.onPeersUpdated({ a }); // B left: the pick is cleared, the only peer is the target
    EXPECT_EQ(app.selectedHex(), "");
    EXPECT_EQ(app.selectedTarget().Label, "alpha");
    EXPECT_EQ(app.selectedTarget().ID, a.ID);

    // With the pick cleared and more than one peer, the target is everyone: a zero ID and a label
    // that carries the count.
    app.onPeersUpdated({ a, b, c });
    EXPECT_EQ(app.selectedTarget().Label, "All (3)");
    EXPECT_TRUE(app.selectedTarget().ID.IsZero());

    // A pick of a peer that is not listed: with two peers the target is all of them.
    app.onPeersUpdated({ a, b });
    app.setSelectedHex(c.ID.Hex());
    EXPECT_EQ(app.selectedTarget().Label, "All (2)");
    EXPECT_TRUE(app.selectedTarget().ID.IsZero());

    // The label follows the language at the time of the call; neither the peers nor the pick has
    // to change.
    fake.env.setPreferredLanguage("zh-Hans");
    EXPECT_EQ(app.selectedTarget().Label, "全部 (2)");
    EXPECT_EQ(app.peerModel()->rowCount(), 2);
}

TEST_F(AppState, EndpointsAreRememberedNewestFirstUpToTwelve)
{
    ZelviApp app(fake.shell());
    settle();
    // The start-up save has already happened, so it is counted here and left out of the comparison
    // below.
    const int saves = fake.storage.writes("prefs_v2");
    for (int i = 1; i <= 13; ++i)
        app.rememberEndpoint("10.0.0." + std::to_string(i) + ":53319");
    app.rememberEndpoint("10.0.0.5:53319"); // seen again: the order stays
    app.rememberEndpoint("");
    const auto& list = app.prefs().KnownEndpoints;
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), "10.0.0.13:53319");
    EXPECT_EQ(list.back(), "10.0.0.2:53319");
    EXPECT_EQ(list[8], "10.0.0.5:53319");
    settle();
    // Writes in one turn of the event loop are saved once, with the last value.
    EXPECT_EQ(fake.storage.writes("prefs_v2"), saves + 1);
    EXPECT_NE(stored(fake).prefs->find(R"("knownEndpoints":["10.0.0.13:53319")"), std::string::npos);
}

TEST_F(AppState, WritesNotifyByTheirEqualityRule)
{
    ZelviApp app(fake.shell());
    settle();
    QSignalSpy prefsSpy(&app, &ZelviApp::prefsChanged);
    QSignalSpy peersSpy(&app, &ZelviApp::peersChanged);
    QSignalSpy hexSpy(&app, &ZelviApp::selectedHexChanged);
    QSignalSpy ipsSpy(&app, &ZelviApp::lanIPsChanged);
    QSignalSpy progressSpy(&app, &ZelviApp::transferringChanged);
    QSignalSpy flagSpy(&app, &ZelviApp::settingsOpenChanged);

    // Every write here repeats the current value, so the counts show which fields compare before
    // they notify. Preferences and peers do not compare.
    app.setPrefs(app.prefs());
    app.onPeersUpdated({});
    app.setSelectedHex("");
    app.setLanIPs(app.lanIPs());
    app.setTransferring(nullptr);
    app.setSettingsOpen(false);
    EXPECT_EQ(prefsSpy.count(), 1); // none: every write notifies
    EXPECT_EQ(peersSpy.count(), 1);
    EXPECT_EQ(hexSpy.count(), 0); // value equality
    EXPECT_EQ(ipsSpy.count(), 0);
    EXPECT_EQ(progressSpy.count(), 0);
    EXPECT_EQ(flagSpy.count(), 0);

    // Progress is compared by record, not by content: setting the same pointer twice notifies
    // once, and an equal copy notifies again, which gives 2.
    auto record = std::make_shared<activeProgress>(activeProgress { "a.bin", 10, 1, 2, true });
    app.setTransferring(record);
    app.setTransferring(record);
    app.setTransferring(std::make_shared<activeProgress>(*record)); // equal content, a new record
    EXPECT_EQ(progressSpy.count(), 2);
    EXPECT_EQ(app.transferringValue().value<activeProgress>().Percent, 10);
    app.setLanIPs({ "192.0.2.1" });
    app.setLanIPs({ "192.0.2.1" });
    EXPECT_EQ(ipsSpy.count(), 1);
    settle();
    EXPECT_EQ(fake.storage.writes("prefs_v2"), 2); // the first run and the write of equal prefs
}

TEST_F(AppState, AnEffectRunsOnceAtFirstAndAgainOnlyWhenWhatItReadChanges)
{
    ZelviApp app(fake.shell());
    std::vector<std::string> seen;
    // A plain variable that the effect does not track. Flipping it starts no run; it only changes
    // what the next run reads.
    bool readDraft = true;
    Effect* e = app.effect([&] {
        if (readDraft)
            seen.push_back(app.draftText());
        else
            seen.push_back("hex:" + app.selectedHex());
    });
    EXPECT_EQ(e->runs(), 0); // soon after registration, not during it
    settle();
    ASSERT_EQ(seen, std::vector<std::string> { "" });
    app.setSelectedHex("ab"); // not read
    settle();
    EXPECT_EQ(e->runs(), 1);
    app.setDraftText("h");
    app.setDraftText("hi"); // two writes in one turn: one run
    settle();
    EXPECT_EQ(seen, (std::vector<std::string> { "", "hi" }));
    readDraft = false;
    // This write starts the run, because the last run read the draft. The new run reads the pick
    // instead, so "hi!" is never recorded and "hex:ab" is. From then on only the pick can start a
    // run.
    app.setDraftText("hi!");
    settle();
    app.setDraftText("again"); // no longer read
    settle();
    app.setSelectedHex("cd");
    settle();
    EXPECT_EQ(seen, (std::vector<std::string> { "", "hi", "hex:ab", "hex:cd" }));
}

TEST_F(AppState, PermissionAnswersAndLoginState)
{
    fake.notifications.setPermission("local-network", shell::PermissionState::Denied);
    fake.notifications.setPermission("notifications", shell::PermissionState::Denied);
    fake.loginItem.enabled = true;
    ZelviApp app(fake.shell());
    // The answers are queued, so the denial is not visible until the event loop has run.
    EXPECT_FALSE(app.localNetDenied());
    settle();
    EXPECT_TRUE(app.localNetDenied());
    EXPECT_TRUE(app.notifDenied());
    EXPECT_TRUE(app.loginEnabled());
    EXPECT_EQ(fake.notifications.requests(), std::vector<std::string> { "local-network" });
    EXPECT_EQ(fake.notifications.prompts(), 0); // the start-up question never prompts
}

TEST_F(AppState, ReceiveFolderFallsBackStepByStep)
{
    zelvipipe::testing::TempDir home;
    ZelviApp app(fake.shell());
    // Each step adds a source that ranks higher and leaves the lower ones set. The resulting order
    // is the chosen folder, the system's downloads folder, an existing Downloads in the home
    // folder, Received in the data folder, TMPDIR and last /tmp. The application is built first,
    // so every call has to look at the environment afresh.
    fake.env.setVariable("TMPDIR", std::nullopt);
    EXPECT_EQ(app.receiveDir(), "/tmp");
    fake.env.setVariable("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(app.receiveDir(), "/var/tmp/x");
    fake.env.setDataDir("/data/zelvi");
    EXPECT_EQ(app.receiveDir(), "/data/zelvi/Received");
    fake.env.setHomeDir(home.path());
    EXPECT_EQ(app.receiveDir(), "/data/zelvi/Received"); // no Downloads folder there
    std::filesystem::create_directory(home / "Downloads");
    EXPECT_EQ(app.receiveDir(), home / "Downloads");
    fake.env.setDownloadsDir("/xdg/Downloads");
    EXPECT_EQ(app.receiveDir(), "/xdg/Downloads");
    app.updatePrefs([](prefs& p) { p.ReceiveDir = "/chosen"; });
    EXPECT_EQ(app.receiveDir(), "/chosen"); // at once, before the saver effect ran
}

TEST_F(AppState, WakesRefreshOnlyWhenTheCounterRises)
{
    // Undoes the offline setting of the fixture, since this test waits for a running link before
    // it counts.
    fake.env.setVariable("ZELVI_OFFLINE", std::nullopt);
    ZelviApp app(fake.shell(), loopbackLink());
    ASSERT_TRUE(waitUntil([&] { return app.currentBus() != nullptr; }));
    settle();
    QSignalSpy roams(&app, &ZelviApp::roamRequested);
    fake.env.wake();
    settle();
    EXPECT_EQ(roams.count(), 1);
    fake.env.setWakeCount(1); // re-reported, unchanged
    settle();
    EXPECT_EQ(roams.count(), 1);
    // A wake and a network change ask for one refresh each and are not merged, even within one
    // turn: 1 + 2 = 3.
    fake.env.wake();
    fake.env.changeNetwork();
    settle();
    EXPECT_EQ(roams.count(), 3);
}

} // namespace
