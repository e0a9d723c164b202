/*
 * Runs real Bus objects against each other over loopback TCP and checks what they do with links,
 * peer lists, clipboard pushes, files, refusals and shutdown. A typical test starts buses with
 * startTestBus, joins them with connectTo, waits until the sessions are in place, then acts on one
 * bus and reads what the other's probe recorded. Sessions, reports and deliveries arrive from
 * other threads, so an expected result is awaited with eventually, while the absence of one is
 * checked after a fixed sleep. The BusWithRadar tests need a private network namespace and skip
 * themselves without one.
 */
#include "bus_fixture.h"
#include "store_test_util.h"

#include "zelvipipe/clipkey.h"
#include "zelvipipe/link_setup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace zelvipipe;
using namespace zelvitest;
using zelvipipe::testing::readWholeFile;
using namespace std::chrono;

namespace {

// Both sides are asked because one can admit the session before the other has. Requiring exactly
// one session also makes this false while two links between the same pair are still being sorted
// out.
bool linked(TestBus& a, TestBus& b)
{
    return a.bus->targetSessions(b.identity->ID).size() == 1 && b.bus->targetSessions(a.identity->ID).size() == 1;
}

// After admission the Bus reports its peers once, and again after the first round-trip time.
bool reportsSettled(TestBus& t)
{
    // An RTT of zero means the round trip has not been measured yet. Tests that compare report
    // counts wait here first; otherwise the second report could arrive late and look as if the
    // step under test had caused it. Just the first peer is examined, so this suits a bus with a
    // single peer.
    return eventually([&] {
        auto last = t.probe->lastPeers();
        return !last.empty() && last[0].RTT > nanoseconds(0);
    });
}

} // namespace

TEST(Bus, RefusesToStartWithoutIdentityAndReportsListenErrors)
{
    auto none = StartBus(BusConfig {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "zelvipipe: nil identity");

    auto first = startTestBus();
    BusConfig cfg;
    cfg.Identity = freshIdentity();
    cfg.DisableRadar = true;
    // The port is named explicitly and first still holds it, so the start has to fail. The next
    // test gives no address and expects another port instead.
    cfg.Addr = "127.0.0.1:" + std::to_string(first->port());
    auto clash = StartBus(cfg);
    ASSERT_FALSE(clash);
    EXPECT_TRUE(clash.error().message().starts_with("zelvipipe: listen tcp: ")) << clash.error().message();
}

TEST(Bus, DefaultPortFallsBackToAFreeOne)
{
    // Hold the default port ourselves if nobody has it yet.
    auto holder = TcpListener::listen("", kDefaultPort);
    // The result of listen is left unchecked on purpose: if it failed because another process has
    // the port, the port is just as taken. holder has to live until the end of the test, or the
    // port would be free again before StartBus tries it.
    BusConfig cfg;
    cfg.Identity = freshIdentity();
    cfg.DisableRadar = true;
    auto bus = StartBus(cfg);
    ASSERT_TRUE(bus) << bus.error().message();
    EXPECT_NE((*bus)->Port(), int { kDefaultPort });
    EXPECT_GT((*bus)->Port(), 0);
}

TEST(Bus, TwoBusesAdmitOneSessionEachAndReportPeers)
{
    auto a = startTestBus({ .alias = "alpha" });
    auto b = startTestBus({ .alias = "  beta  " });
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return a->bus->PeerCount() == 1 && b->bus->PeerCount() == 1; }));
    auto peers = a->bus->Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].ID, b->identity->ID);
    EXPECT_EQ(peers[0].Alias, "beta") << "the Bus announces its alias trimmed";
    EXPECT_EQ(peers[0].ListenPort, b->port());
    EXPECT_EQ(peers[0].IP, "127.0.0.1");
    ASSERT_TRUE(eventually([&] { return !a->probe->lastPeers().empty(); }));
    EXPECT_EQ(a->probe->lastPeers()[0].ID, b->identity->ID);
    // Each side learned where the other accepts links.
    ASSERT_TRUE(eventually([&] { return !b->probe->copy(b->probe->endpoints).empty(); }));
    // b accepted this connection, so the remote port it sees is a temporary one on a's side. The
    // endpoint must therefore be built from the listening port that a announced, or b could not
    // dial a back later.
    EXPECT_EQ(b->probe->copy(b->probe->endpoints)[0], "127.0.0.1:" + std::to_string(a->port()));
    // Dialling an endpoint that is linked and alive starts nothing new.
    a->connectTo(*b);
    // A second link would take a moment to set up, so counting at once would pass even if one had
    // been started.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(a->bus->PeerCount(), 1);
    EXPECT_EQ(b->bus->PeerCount(), 1);
}

TEST(Bus, PeersAreSortedByAliasThenNodeId)
{
    auto hub = startTestBus({ .alias = "hub" });
    auto x = startTestBus({ .alias = "same" });
    auto y = startTestBus({ .alias = "same" });
    auto z = startTestBus({ .alias = "aardvark" });
    // The bus named aardvark connects last yet must be listed first, so a list in order of arrival
    // would fail.
    for (auto* t : { x.get(), y.get(), z.get() })
        t->connectTo(*hub);
    ASSERT_TRUE(eventually([&] { return hub->bus->PeerCount() == 3; }));
    auto peers = hub->bus->Peers();
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[0].Alias, "aardvark");
    EXPECT_EQ(peers[1].Alias, "same");
    // x and y share an alias and have fresh identities, so which of them comes first changes from
    // run to run. Only the order of their hex IDs can be checked.
    EXPECT_LT(peers[1].ID.Hex(), peers[2].ID.Hex());
}

TEST(Bus, SimultaneousDialsKeepTheLinkDialledByTheSmallerNodeId)
{
    // Each round has new identities, so the smaller ID may fall to either side, and the two dials
    // race with different timing.
    for (int round = 0; round < 5; ++round) {
        auto a = startTestBus();
        auto b = startTestBus();
        std::jthread t1([&] { a->connectTo(*b); });
        std::jthread t2([&] { b->connectTo(*a); });
        t1.join();
        t2.join();
        // This can already hold while the first link is admitted and the second is still in
        // set-up, so it does not yet tell which link wins.
        ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
        std::this_thread::sleep_for(milliseconds(300)); // let the losing link be decided
        auto sa = a->bus->targetSessions(b->identity->ID);
        auto sb = b->bus->targetSessions(a->identity->ID);
        ASSERT_EQ(sa.size(), 1u);
        ASSERT_EQ(sb.size(), 1u);
        const bool aSmaller = a->identity->ID < b->identity->ID;
        // Both ends must settle on the same link, or each would close the one the other kept. With
        // a's ID smaller, the link a dialled survives: it is outbound seen from a and inbound seen
        // from b, hence the opposite expectations.
        EXPECT_EQ(sa[0]->outbound(), aSmaller) << "round " << round;
        EXPECT_EQ(sb[0]->outbound(), !aSmaller) << "round " << round;
        EXPECT_FALSE(sa[0]->isClosed());
        EXPECT_FALSE(sb[0]->isClosed());
    }
}

TEST(Bus, SilentOldSessionIsReplacedByANewLink)
{
    // The old session's peer is a raw connection that completed set-up and then fell silent.
    auto a = startTestBus();
    // The identity is created separately because it is used twice: first by the raw connection and
    // later by a full bus, which a must recognise as the same node.
    auto bIdentity = freshIdentity();
    auto raw = dialTCP("127.0.0.1", static_cast<std::uint16_t>(a->port()), {}, {});
    ASSERT_TRUE(raw);
    auto rawConn = TlsConn::create(std::move(*raw), bIdentity->ClientTLSConfig());
    auto rawLink = setUpLink(std::move(*rawConn), bIdentity->ID,
        [] {
            return HelloPayload { "ghost", "", "", 0 };
        },
        {});
    // rawLink has to stay in scope to the end of the test. If it were destroyed, the connection
    // would close and a would drop the session as lost, so nothing would be left to replace.
    ASSERT_TRUE(rawLink) << rawLink.error().message();
    ASSERT_TRUE(eventually([&] { return a->bus->PeerCount() == 1; }));
    // Keeping this session lets the test tell the new one from it later and ask whether it was
    // closed after it has left the table.
    auto old = a->bus->targetSessions(bIdentity->ID).at(0);
    std::this_thread::sleep_for(milliseconds(5300)); // silent for longer than the tie-break window

    // With the same identity this link competes with the silent session instead of adding a second
    // peer.
    auto b = startTestBus({ .alias = "back", .identity = bIdentity });
    b->connectTo(*a);
    // The size alone proves nothing, since it is 1 before and after the swap; the session must
    // also be a different one.
    ASSERT_TRUE(eventually([&] {
        auto s = a->bus->targetSessions(bIdentity->ID);
        return s.size() == 1 && s[0] != old;
    }));
    EXPECT_TRUE(old->isClosed());
    EXPECT_EQ(a->bus->Peers().at(0).Alias, "back");
}

TEST(Bus, SuspendEmptiesTheTableWithoutAPeerReport)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
    ASSERT_TRUE(reportsSettled(*a));
    const size_t reports = a->probe->peerReports();
    a->bus->SuspendSessions();
    // Read without waiting: the table has to be empty by the time SuspendSessions returns.
    EXPECT_EQ(a->bus->PeerCount(), 0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(a->probe->peerReports(), reports);
    // b saw the link go and reports an empty list; a link made again is admitted as usual.
    EXPECT_TRUE(eventually([&] { return b->bus->PeerCount() == 0; }));
    a->connectTo(*b);
    EXPECT_TRUE(eventually([&] { return linked(*a, *b); }));
}

TEST(Bus, StopIsFinalAndPrompt)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
    ASSERT_TRUE(reportsSettled(*a));
    const size_t reports = a->probe->peerReports();
    const auto start = steady_clock::now();
    a->bus->Stop();
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    // Zero right after the return means Stop waited for its threads to end instead of leaving them
    // to finish on their own.
    EXPECT_EQ(a->bus->threadCount(), 0u);
    // Stopping twice must be harmless: the second call may neither hang nor produce a report.
    a->bus->Stop();
    EXPECT_EQ(a->probe->peerReports(), reports) << "Stop reports no final peer list";
    a->connectTo(*b);
    EXPECT_EQ(a->bus->threadCount(), 0u) << "nothing dials after Stop";
    EXPECT_TRUE(eventually([&] { return b->bus->PeerCount() == 0; }));
}

TEST(Bus, ATextPushedJustBeforeStopReachesAPeerThatReadsItLate)
{
    // The receiver's reader is held up in its first text while the sender pushes a second one
    // and stops, and the receiver then sends something to the stopped node. Had the sender
    // closed at once, that would come back as a reset, and the receiver's system would throw
    // away the second text it had not yet read.
    std::mutex mu;
    // mu, cv and the two flags are declared before rx, so they are destroyed after it. That
    // matters because the callback runs on a thread of rx and refers to them.
    std::condition_variable cv;
    bool held = false, release = false;
    auto holdFirst = [&](const std::string& text) {
        if (text != "first")
            return;
        // The flags, not the notifications, carry the state, so a notify sent before the other
        // side waits is not lost. The five-second limit lets rx shut down even if an assertion
        // ends the test before release is set.
        std::unique_lock lock(mu);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, seconds(5), [&] { return release; });
    };
    auto rx = startTestBus({ .alias = "rx", .beforeText = holdFirst });
    auto tx = startTestBus({ .alias = "tx" });
    tx->connectTo(*rx);
    ASSERT_TRUE(eventually([&] { return linked(*tx, *rx); }));
    ASSERT_TRUE(tx->bus->PushClipText({}, "first", false, rx->identity->ID));
    {
        // Waits until the reader is really stuck in the first text; only then is the second one
        // certain to be unread when tx stops.
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, seconds(5), [&] { return held; }));
    }
    ASSERT_TRUE(tx->bus->PushClipText({}, "second", false, rx->identity->ID));
    // Stop gets its own thread because this one still has to send from rx and release the reader.
    // If Stop waits for the receiver, calling it here would hold up the very step it waits for.
    std::jthread stopping([&] { tx->bus->Stop(); });
    std::this_thread::sleep_for(milliseconds(100));
    (void)rx->bus->PushClipText(CancelToken().withTimeout(seconds(1)), "to a node that stops", false, tx->identity->ID);
    {
        // The reader is let go only after rx has sent to the stopping node, since a reset can
        // destroy the second text only while it is still unread.
        std::lock_guard lock(mu);
        release = true;
        cv.notify_all();
    }
    stopping.join();
    EXPECT_TRUE(eventually([&] { return rx->probe->copy(rx->probe->texts).size() == 2; }));
    EXPECT_EQ(rx->probe->copy(rx->probe->texts), (std::vector<std::string> { "first", "second" }));
}

TEST(Bus, LossOfASessionReportsTheRemainingPeers)
{
    auto hub = startTestBus();
    auto x = startTestBus({ .alias = "x" });
    auto y = startTestBus({ .alias = "y" });
    x->connectTo(*hub);
    y->connectTo(*hub);
    // Waits for the report rather than for PeerCount, so that the list of one peer seen below must
    // come from a later report.
    ASSERT_TRUE(eventually([&] { return hub->probe->lastPeers().size() == 2; }));
    y->bus->Stop();
    ASSERT_TRUE(eventually([&] {
        auto last = hub->probe->lastPeers();
        return last.size() == 1 && last[0].Alias == "x";
    }));
    EXPECT_EQ(hub->bus->PeerCount(), 1);
}

TEST(Bus, ClipboardTextAndImageReachTheOtherSide)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
    // The line ending must arrive as it was sent, without conversion. This push names its target,
    // while the image push below leaves it empty, which addresses all connected peers.
    ASSERT_TRUE(a->bus->PushClipText({}, "hello\r\nworld", false, b->identity->ID));
    // These bytes do not form a complete image, so delivery cannot depend on decoding them.
    const Bytes png { 0x89, 'P', 'N', 'G', 1, 2, 3 };
    ASSERT_TRUE(a->bus->PushClipImage({}, png, true, {}));
    ASSERT_TRUE(eventually([&] { return !b->probe->copy(b->probe->texts).empty(); }));
    EXPECT_EQ(b->probe->copy(b->probe->texts)[0], "hello\r\nworld");
    ASSERT_TRUE(eventually([&] { return b->probe->copy(b->probe->images).size() == 1; }));
    EXPECT_EQ(b->probe->copy(b->probe->images)[0], png);
}

TEST(Bus, EchoesAreRefusedBeforeThePeersAreLookedAt)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
    ASSERT_TRUE(a->bus->PushClipText({}, "ping pong", false, {}));
    // b can only recognise an echo of something it has received, so the pushes below must wait for
    // this text.
    ASSERT_TRUE(eventually([&] { return b->probe->copy(b->probe->texts).size() == 1; }));

    // b received the text: pushing it back automatically is an echo, however it is spelled.
    auto echo = b->bus->PushClipText({}, "ping pong \n", true, {});
    // The pushed text differs from the received one by a trailing space and newline, so the
    // comparison has to ignore white space at the end.
    ASSERT_FALSE(echo);
    EXPECT_TRUE(echo.error().is(errEchoSuppressed()));
    NodeID nobody;
    // An empty ID addresses all peers. Setting a byte makes it name one particular node, and no
    // such node is linked.
    nobody.bytes[0] = 0x77;
    auto both = b->bus->PushClipText({}, "ping pong", true, nobody);
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().is(errEchoSuppressed())) << "the echo check comes first";
    // A text that b has not received passes the echo check, so now the missing peer is what gets
    // reported.
    auto none = b->bus->PushClipText({}, "fresh", true, nobody);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "zelvipipe: no connected peers");
    EXPECT_TRUE(b->bus->PushClipText({}, "ping pong", false, {})) << "a push the user asked for is never an echo";
}

TEST(Bus, InboundRepeatsAreDroppedWithinTheWindow)
{
    // An injected clock: the same text arriving twice within 1.8 s is delivered once.
    auto clockNow = std::make_shared<std::atomic<std::int64_t>>(0);
    // The lambda holds its own reference to the counter, so the clock stays valid for as long as
    // the hub keeps it. The counter is atomic because hub threads read it while the test moves it
    // on.
    auto clock = [clockNow] { return steady_clock::time_point(milliseconds(clockNow->load())); };
    auto hub = startTestBus({ .clock = clock });
    auto x = startTestBus();
    auto y = startTestBus();
    x->connectTo(*hub);
    y->connectTo(*hub);
    ASSERT_TRUE(eventually([&] { return linked(*x, *hub) && linked(*y, *hub); }));
    clockNow->store(10'000);
    ASSERT_TRUE(x->bus->PushClipText({}, "same", false, {}));
    ASSERT_TRUE(eventually([&] { return hub->probe->copy(hub->probe->texts).size() == 1; }));
    // One second after the first delivery, so inside the window. The repeat comes from y instead
    // of x, which shows that repeats are matched by content across senders.
    clockNow->store(11'000);
    ASSERT_TRUE(y->bus->PushClipText({}, "same", false, {}));
    // Besides giving a wrong delivery time to show up, the pause lets the hub handle the text
    // while the clock still reads 11'000.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(hub->probe->copy(hub->probe->texts).size(), 1u);
    // Two seconds after the delivered text, but only one after the dropped repeat. The text must
    // get through, so a dropped repeat does not extend the window: 12'000 - 10'000 = 2000 ms is
    // more than 1800 ms.
    clockNow->store(12'000);
    ASSERT_TRUE(y->bus->PushClipText({}, "same", false, {}));
    EXPECT_TRUE(eventually([&] { return hub->probe->copy(hub->probe->texts).size() == 2; }));
}

TEST(Bus, PushToThreePeersReportsTheOneFailureAfterServingTheOthers)
{
    auto hub = startTestBus();
    std::vector<std::unique_ptr<TestBus>> peers;
    for (int i = 0; i < 3; ++i) {
        // The middle peer has auto-accept off and refuses the image.
        peers.push_back(startTestBus({ .alias = "p" + std::to_string(i), .accept = i != 1 }));
        peers.back()->connectTo(*hub);
    }
    ASSERT_TRUE(eventually([&] { return hub->bus->PeerCount() == 3; }));
    const Bytes png { 1, 2, 3, 4 };
    auto st = hub->bus->PushClipImage({}, png, false, {});
    // An error here means that at least one target failed, not that nothing was delivered: the
    // other two peers still get the image.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "zelvipipe: peer rejected stream: auto-receive paused");
    EXPECT_TRUE(eventually([&] { return peers[0]->probe->copy(peers[0]->probe->images).size() == 1; }));
    EXPECT_TRUE(eventually([&] { return peers[2]->probe->copy(peers[2]->probe->images).size() == 1; }));
}

TEST(Bus, SendFilesToAllPeersCountsEveryTarget)
{
    auto hub = startTestBus();
    auto x = startTestBus();
    auto y = startTestBus();
    x->connectTo(*hub);
    y->connectTo(*hub);
    ASSERT_TRUE(eventually([&] { return hub->bus->PeerCount() == 2; }));
    // The vector has no lock, so the test relies on progress calls that do not overlap and do not
    // come after SendFiles has returned.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    auto st = hub->bus->SendFiles({},
        { memoryFile("ten.txt", std::string(10, 'a')), memoryFile("twenty.txt", std::string(20, 'b')) },
        [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }, {});
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_FALSE(calls.empty());
    // The total covers each file once per target: (10 + 20) bytes to 2 peers makes 60.
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t { 60 }, std::int64_t { 60 }));
    for (auto* t : { x.get(), y.get() }) {
        // Read without waiting, because a successful SendFiles means the receivers have already
        // stored the files.
        EXPECT_EQ(readWholeFile(t->receiveDir.file("ten.txt")), std::string(10, 'a'));
        EXPECT_EQ(readWholeFile(t->receiveDir.file("twenty.txt")), std::string(20, 'b'));
    }
    auto out = hub->probe->copy(hub->probe->progress);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().Direction, "out");
    EXPECT_TRUE(out.back().Done);

    NodeID nobody;
    nobody.bytes[3] = 1;
    bool opened = false;
    OutgoingFile watched = memoryFile("x", "x");
    // Replaces the opener with one that records its use. The flag must stay false, as the search
    // for a target has to fail before a source file is opened.
    watched.Open = [&]() -> Result<std::unique_ptr<ReadCloser>> {
        opened = true;
        return fail("unused");
    };
    auto none = hub->bus->SendFiles({}, { watched }, nullptr, nobody);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "zelvipipe: no connected peers");
    EXPECT_FALSE(opened);
}

TEST(Bus, FailingOpenStopsTheBatchWithEarlierFilesDelivered)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
    OutgoingFile broken;
    broken.Name = "broken";
    broken.Size = 1;
    broken.Open
        = []() -> Result<std::unique_ptr<ReadCloser>> { return fail("open broken: No such file or directory"); };
    // The failing file sits in the middle to show both halves: the file before it is complete at
    // the receiver, and the one after it is not sent.
    auto st = a->bus->SendFiles({}, { memoryFile("one", "abc"), broken, memoryFile("three", "abc") }, nullptr, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "open broken: No such file or directory");
    EXPECT_EQ(readWholeFile(b->receiveDir.file("one")), "abc");
    EXPECT_FALSE(std::filesystem::exists(b->receiveDir.file("three")));
}

TEST(Bus, ClipboardFileEchoStaysOnDiskButIsNotAnnounced)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
    ASSERT_TRUE(a->bus->SendFiles({}, { memoryFile("c1.txt", "data", true) }, nullptr, {}));
    ASSERT_TRUE(
        a->bus->SendFiles({}, { memoryFile("c2.txt", "data", true) }, nullptr, {})); // same content, within 1.8 s
    // The same content again, but not from the clipboard: always announced.
    ASSERT_TRUE(a->bus->SendFiles({}, { memoryFile("plain.txt", "data") }, nullptr, {}));
    // Three files were sent but two are announced. plain.txt went last, so its place directly
    // after c1.txt shows that c2.txt was passed over and is not merely late.
    ASSERT_TRUE(eventually([&] { return b->probe->copy(b->probe->files).size() == 2; }));
    EXPECT_TRUE(std::filesystem::exists(b->receiveDir.file("c2.txt")));
    auto files = b->probe->copy(b->probe->files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Relative, "c1.txt");
    EXPECT_EQ(files[1].Relative, "plain.txt");
    // Files follow the same rule as texts: content that b received is held back from an automatic
    // push, but not from one the user asked for.
    EXPECT_TRUE(b->bus->ShouldSuppressClipFiles({ b->receiveDir.file("c1.txt") }, true));
    EXPECT_FALSE(b->bus->ShouldSuppressClipFiles({ b->receiveDir.file("c1.txt") }, false));
}

TEST(Bus, InboundRefusalTurnsAwayOnePeersFilesAndTextsAndReportsThem)
{
    auto allowed = startTestBus({ .alias = "allowed" });
    auto stranger = startTestBus({ .alias = "stranger" });
    const NodeID friendID = allowed->identity->ID;
    // An empty string lets the sender in; other text refuses it and becomes the reason shown to
    // both sides. The ID is captured by value, so the callback does not depend on a local
    // variable.
    auto rx = startTestBus({ .inboundRefusal = [friendID](const NodeID& id) {
        return id == friendID ? std::string() : std::string("sender not on the allow list");
    } });
    allowed->connectTo(*rx);
    stranger->connectTo(*rx);
    ASSERT_TRUE(eventually([&] { return linked(*allowed, *rx) && linked(*stranger, *rx); }));

    ASSERT_TRUE(allowed->bus->SendFiles({}, { memoryFile("ok.txt", "fine") }, nullptr, {}));
    auto refused = stranger->bus->SendFiles({}, { memoryFile("no.txt", "never") }, nullptr, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "zelvipipe: peer rejected stream: sender not on the allow list");
    // A text has no acknowledgement: the sender sees success, the receiver drops and reports it.
    ASSERT_TRUE(stranger->bus->PushClipText({}, "psst", false, {}));
    ASSERT_TRUE(allowed->bus->PushClipText({}, "hello", false, {}));

    ASSERT_TRUE(eventually([&] { return rx->probe->copy(rx->probe->texts).size() == 1; }));
    EXPECT_EQ(rx->probe->copy(rx->probe->texts)[0], "hello");
    EXPECT_EQ(readWholeFile(rx->receiveDir.file("ok.txt")), "fine");
    EXPECT_FALSE(std::filesystem::exists(rx->receiveDir.file("no.txt")));
    ASSERT_TRUE(eventually([&] { return rx->probe->copy(rx->probe->failures).size() == 2; }));
    auto failures = rx->probe->copy(rx->probe->failures);
    // The order is fixed: the stranger's SendFiles had returned with its refusal before the text
    // was pushed. Nothing from the allowed sender may appear in this list.
    EXPECT_EQ(failures[0].What, InboundFailure::Outcome::Refused);
    EXPECT_EQ(failures[0].Item, "file");
    EXPECT_EQ(failures[0].Name, "no.txt");
    EXPECT_EQ(failures[0].Reason, "sender not on the allow list");
    EXPECT_EQ(failures[1].Item, "text");
    // The four bytes of "psst".
    EXPECT_EQ(failures[1].Bytes, 4);
    EXPECT_EQ(failures[1].Reason, "sender not on the allow list");
}

TEST(Bus, ModificationTimeIsKeptOnlyWhenAskedFor)
{
    auto sender = startTestBus();
    auto keeping = startTestBus({ .keepModTimes = true });
    auto plain = startTestBus();
    sender->connectTo(*keeping);
    sender->connectTo(*plain);
    ASSERT_TRUE(eventually([&] { return sender->bus->PeerCount() == 2; }));
    OutgoingFile f = memoryFile("old.txt", "from 2020");
    // This time lies in September 2020, far from the time of the run, so a kept time cannot be
    // mistaken for a new one.
    f.ModUnix = 1600000000;
    const auto before = ::time(nullptr);
    ASSERT_TRUE(sender->bus->SendFiles({}, { f }, nullptr, {}));
    struct stat st { };
    ASSERT_EQ(::stat(keeping->receiveDir.file("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    ASSERT_EQ(::stat(plain->receiveDir.file("old.txt").c_str(), &st), 0);
    // The second of slack allows for a file time stamp that lags slightly behind the clock read
    // before sending.
    EXPECT_GE(st.st_mtim.tv_sec, before - 1);
}

TEST(Bus, ExecutableBitIsKeptOnlyWhenAskedForAndNeverMoreThan0755)
{
    auto sender = startTestBus();
    auto keeping = startTestBus({ .keepModes = true });
    auto plain = startTestBus();
    sender->connectTo(*keeping);
    sender->connectTo(*plain);
    ASSERT_TRUE(eventually([&] { return sender->bus->PeerCount() == 2; }));
    struct Case {
        std::string name;
        std::uint32_t mode; // the sender's
        mode_t umask; // the receiver's
        mode_t kept; // what a receiver that keeps modes stores
        mode_t plain; // what one that does not stores
    };
    // An executable bit from the sender, even 0100 alone, selects 0755, and otherwise 0644
    // applies; the receiver's umask is then taken away. With umask 027, 0755 becomes 0750 and 0644
    // becomes 0640. Mode 0 gives an ordinary readable file, and the set-user-ID bit of 04755 is
    // dropped.
    const Case cases[] = {
        { "run.sh", 0755, 022, 0755, 0644 },
        { "mine.sh", 0700, 022, 0755, 0644 },
        { "x-only", 0100, 022, 0755, 0644 },
        { "suid", 04755, 022, 0755, 0644 },
        { "everyone.sh", 0777, 022, 0755, 0644 },
        { "notes.txt", 0644, 022, 0644, 0644 },
        { "unknown.bin", 0, 022, 0644, 0644 },
        // The receiver's umask still decides who may read it, and so who may run it.
        { "private.sh", 0755, 027, 0750, 0640 },
    };
    // The umask can only be read by setting it, so this call also saves the old value. It belongs
    // to the whole process, which includes the receiving buses, and may be changed between cases
    // because each SendFiles has finished by then.
    const mode_t saved = ::umask(022);
    for (const auto& c : cases) {
        ::umask(c.umask);
        OutgoingFile f = memoryFile(c.name, "#!/bin/sh\n");
        f.Mode = c.mode;
        ASSERT_TRUE(sender->bus->SendFiles({}, { f }, nullptr, {})) << c.name;
        struct stat st { };
        ASSERT_EQ(::stat(keeping->receiveDir.file(c.name).c_str(), &st), 0) << c.name;
        // The mask 07777 includes the set-user-ID, set-group-ID and sticky bits; 0777 would hide
        // one that was wrongly kept.
        EXPECT_EQ(st.st_mode & 07777, c.kept) << c.name << ": " << std::oct << (st.st_mode & 07777);
        ASSERT_EQ(::stat(plain->receiveDir.file(c.name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.plain) << c.name << ": " << std::oct << (st.st_mode & 07777);
    }
    ::umask(saved);
}

// Discovery enabled, but inside a network namespace of this test's own.
TEST(BusWithRadar, LostPeerIsFoundAgainByTheRoam)
{
    if (!enterPrivateNetwork())
        GTEST_SKIP() << "needs root for a private network namespace";
    auto hub = startTestBus({ .radar = true });
    auto peerIdentity = freshIdentity();
    auto peer = startTestBus({ .alias = "wanderer", .radar = true, .identity = peerIdentity });
    // Read before Stop, because the peer must come back on exactly the port the hub remembers.
    const int peerPort = peer->port();
    hub->connectTo(*peer);
    ASSERT_TRUE(eventually([&] { return hub->bus->PeerCount() == 1; }));

    // The peer goes away and comes back on the same port without dialling anyone; the hub's
    // roam, about 400 ms after the loss, probes the remembered endpoint and links again.
    peer->bus->Stop();
    ASSERT_TRUE(eventually([&] { return hub->bus->PeerCount() == 0; }));
    // Taken slightly after the hub noticed the loss, so the measured wait can come out a little
    // under 400 ms. The lower bound below is 350 for that reason.
    const auto lost = steady_clock::now();
    // The new bus starts before the assignment destroys the old one, so Stop must already have
    // released the port. Its radar is off, which leaves the hub as the one side that can find the
    // other.
    peer = startTestBus({ .alias = "wanderer",
        .radar = false,
        .addr = "127.0.0.1:" + std::to_string(peerPort),
        .identity = peerIdentity });
    ASSERT_TRUE(eventually([&] { return hub->bus->PeerCount() == 1; }, milliseconds(3000)));
    const auto back = steady_clock::now() - lost;
    EXPECT_GE(back, milliseconds(350)) << "found by the roam, not at once";
    EXPECT_LT(back, milliseconds(2500));
}

TEST(BusWithRadar, StopDuringDialsAndASweepLeavesNoThread)
{
    if (!enterPrivateNetwork("10.9.9.1/24"))
        GTEST_SKIP() << "needs root for a private network namespace";
    // A listener that takes TCP connections but never speaks TLS keeps dials in their handshake.
    auto mute = TcpListener::listen("127.0.0.1", 0);
    // Nothing calls accept on this listener, but the system still completes TCP connections from
    // its backlog, so a dial gets as far as waiting for a TLS reply.
    ASSERT_TRUE(mute);
    auto a = startTestBus({ .radar = true });
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return a->bus->PeerCount() == 1; }));
    a->bus->ConnectEndpoint("127.0.0.1", mute->port());
    a->bus->ConnectEndpoint("10.9.9.77", 53319); // goes nowhere: the dial waits for its time limit
    a->bus->RoamNow(); // sweeps 10.9.9.0/24, every probe waits 180 ms
    // Shorter than the 180 ms each probe waits, so Stop arrives while probes and dials are still
    // pending.
    std::this_thread::sleep_for(milliseconds(150));
    // Shows that there is work to interrupt; without it the quick Stop below would prove nothing.
    EXPECT_GT(a->bus->threadCount(), 5u);
    const auto start = steady_clock::now();
    a->bus->Stop();
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(a->bus->threadCount(), 0u);
}

TEST(Bus, FloodOfUnfinishedHandshakesIsBoundedAndOthersStillGetIn)
{
    auto a = startTestBus();
    // The baseline for both limits below, taken before any connection exists.
    const size_t idle = a->bus->threadCount();
    // 100 TCP connections from one host that never start TLS.
    std::vector<UniqueFd> flood;
    DialOptions from2;
    from2.sourceIP = "127.0.0.2";
    for (int i = 0; i < 100; ++i) {
        auto fd = dialTCP("127.0.0.1", static_cast<std::uint16_t>(a->port()), from2, {});
        ASSERT_TRUE(fd) << fd.error().message();
        // Holding the descriptors keeps the connections open; they close together when the vector
        // is cleared.
        flood.push_back(std::move(*fd));
    }
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LE(a->bus->threadCount(), idle + setup_limits::kAcceptedPerHost)
        << "one host gets a bounded number of set-ups; newer ones take the place of older ones";

    // A real peer from another address is admitted meanwhile.
    auto b = startTestBus();
    b->connectTo(*a);
    EXPECT_TRUE(eventually([&] { return a->bus->PeerCount() == 1; }, milliseconds(3000)));

    // Once the flood is gone, its slots are free again.
    flood.clear();
    // The real peer is still linked, so the count falls back to the baseline plus the threads of
    // one session, not to the baseline itself.
    EXPECT_TRUE(
        eventually([&] { return a->bus->threadCount() <= idle + session_limits::kThreads; }, milliseconds(6000)))
        << a->bus->threadCount();
}
