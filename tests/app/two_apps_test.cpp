// Two application objects in one process, each on its own fake shell and data directory, with
// real Buses over loopback.
#include "app_test_support.h"

#include "temp_dir.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using shell::FakeShell;
using namespace std::chrono_literals;

namespace {

// One application with a fake shell and data directory of its own. Name and directory are set
// before ZelviApp is built on that shell. Members are destroyed in reverse order, so app goes
// before fake.
struct Node {
    explicit Node(const std::string& alias, const std::string& dir)
    {
        fake.env.setDeviceName(alias);
        fake.env.setDataDir(dir);
        app = std::make_unique<ZelviApp>(fake.shell(), loopbackLink());
    }
    FakeShell fake;
    std::unique_ptr<ZelviApp> app;
};

// True only when the alias is the sole peer: the size test guards the index on an empty list, and
// a second peer makes it false too.
bool lists(const ZelviApp& app, const std::string& alias)
{
    return app.peers().size() == 1 && app.peers()[0].Alias == alias;
}

TEST(TwoApps, LinkListEachOtherAndPassClipboardText)
{
    zelvipipe::testing::TempDir dir;
    Node a("alpha", dir / "a");
    Node b("beta", dir / "b");
    // Both buses must exist first, as the next steps dereference them.
    ASSERT_TRUE(waitUntil([&] { return a.app->currentBus() && b.app->currentBus(); }));
    // With the radar off on loopback, the test stands in for discovery.
    b.app->currentBus()->ConnectEndpoint("127.0.0.1", a.app->currentBus()->Port());
    ASSERT_TRUE(waitUntil([&] { return lists(*a.app, "beta") && lists(*b.app, "alpha"); }));
    EXPECT_EQ(a.app->selectedTarget().Label, "beta");
    EXPECT_EQ(a.app->peerModel()->rowCount(), 1);
    // The endpoint where B reached A is remembered in B's preferences and saved.
    const std::string endpoint = "127.0.0.1:" + std::to_string(a.app->currentBus()->Port());
    ASSERT_TRUE(waitUntil([&] { return !b.app->prefs().KnownEndpoints.empty(); }));
    EXPECT_EQ(b.app->prefs().KnownEndpoints.front(), endpoint);
    ASSERT_TRUE(waitUntil([&] {
        auto s = b.fake.storage.read("prefs_v2");
        return s && s->find(endpoint) != std::string::npos;
    }));

    QThread* uiThread = QThread::currentThread();
    std::vector<std::string> texts;
    bool onUiThread = false;
    // Connected without a context object, so the lambda runs in whichever thread emits the signal;
    // that makes the thread comparison meaningful.
    QObject::connect(
        b.app.get(), &ZelviApp::clipTextReceived, [&](const zelvipipe::PeerInfo& from, const std::string& text) {
            onUiThread = QThread::currentThread() == uiThread;
            texts.push_back(from.Alias + ": " + text);
        });
    const Target t = a.app->selectedTarget();
    std::optional<zelvipipe::Status> pushed;
    // The push has its own thread so that this one can wait for the text meanwhile. The captured
    // bus is a copy, while pushed and t are references that must outlive the thread.
    std::thread pusher([&, bus = a.app->currentBus()] {
        pushed = bus->PushClipText(zelvipipe::CancelToken().withTimeout(6s), "see you at 8", false, t.ID);
    });
    ASSERT_TRUE(waitUntil([&] { return !texts.empty(); }));
    // Joining comes before pushed is read, since the other thread writes it.
    pusher.join();
    ASSERT_TRUE(pushed && *pushed) << (pushed && !*pushed ? pushed->error().message() : "");
    EXPECT_EQ(texts, std::vector<std::string> { "alpha: see you at 8" });
    EXPECT_TRUE(onUiThread);

    // A leaves: B's list empties.
    EXPECT_TRUE(a.fake.env.leave());
    ASSERT_TRUE(waitUntil([&] { return b.app->peers().empty(); }));
}

} // namespace
