/*
 * Brings up the application on a fake shell and joins it over loopback to recording peers, so a
 * test can act on one side and check the other. start() must come first, as the other helpers use
 * the application it makes. addPeer() then gives the peer to pass to pushMarker() or sendToApp(),
 * which both end in finishWork().
 */
#include "clipboard_test_support.h"

#include <QSignalSpy>

#include <thread>

namespace zelvi::testing {

using namespace std::chrono_literals;

void LinkedAppTest::start(const std::string& platform, const std::function<void(shell::FakeShell&)>& setup)
{
    fake.env.setPlatform(platform);
    fake.env.setDeviceName("alpha");
    fake.env.setDataDir(dir / "alpha");
    if (setup)
        setup(fake);
    app = std::make_unique<ZelviApp>(fake.shell(), loopbackLink());
    toasts = std::make_unique<ToastLog>(app->toaster());
    ASSERT_TRUE(waitUntil([&] { return app->currentBus() != nullptr; }));
}

zelvitest::TestBus& LinkedAppTest::addPeer(const std::string& alias)
{
    // Peers are held by pointer, so references returned earlier stay valid when the vector grows.
    peers.push_back(zelvitest::startTestBus({ .alias = alias }));
    app->currentBus()->ConnectEndpoint("127.0.0.1", peers.back()->port());
    // Both ends: the peer pushes to the application too.
    auto& peer = *peers.back();
    EXPECT_TRUE(waitUntil([&] { return app->peers().size() == peers.size() && peer.bus->PeerCount() == 1; }));
    return peer;
}

void LinkedAppTest::finishWork()
{
    settle();
    ASSERT_TRUE(waitUntil([&] { return app->threadCount() == 0; }));
    settle();
}

void LinkedAppTest::pushMarker(zelvitest::TestBus& peer, const std::string& marker)
{
    finishWork();
    app->pushTextNow(marker, false, false);
    ASSERT_TRUE(waitUntil([&] {
        auto got = texts(peer);
        return !got.empty() && got.back() == marker;
    }));
    finishWork();
}

void LinkedAppTest::sendToApp(zelvitest::TestBus& peer, std::vector<zelvipipe::OutgoingFile> files)
{
    // Must listen before the sending starts, or early signals would go uncounted.
    QSignalSpy received(app.get(), &ZelviApp::fileReceived);
    zelvipipe::Status sent;
    std::thread sender([&] { sent = peer.bus->SendFiles(zelvipipe::CancelToken().withTimeout(10s), files, {}, {}); });
    const bool all = waitUntil([&] { return received.count() == static_cast<int>(files.size()); });
    // Joined before any assertion can return, since destroying a running std::thread ends the
    // process.
    sender.join();
    ASSERT_TRUE(sent) << sent.error().message();
    ASSERT_TRUE(all);
    finishWork();
}

} // namespace zelvi::testing
