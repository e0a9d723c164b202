// Work on a link that another link replaces: two nodes that dial each other at once keep only
// one of the two links, and whatever was under way on the other must still arrive, once.
#include "bus_fixture.h"
#include "store_test_util.h"

#include "zelvipipe/link_setup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace zelvipipe;
using namespace zelvitest;
using zelvipipe::testing::readWholeFile;
using namespace std::chrono;

namespace {

std::string patterned(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xff);
    return s;
}

// A file whose first opening hands out one chunk and then waits until released, so that the
// test can change the link under a stream in progress. Every opening is counted.
class GatedFile {
public:
    explicit GatedFile(std::string content)
        : data_(std::make_shared<const Bytes>(content.begin(), content.end()))
    {
    }

    OutgoingFile file(const std::string& name)
    {
        OutgoingFile f;
        f.Name = name;
        f.Size = static_cast<std::int64_t>(data_->size());
        f.Open = [this]() -> Result<std::unique_ptr<ReadCloser>> {
            return std::unique_ptr<ReadCloser>(new Reader(*this, opens_.fetch_add(1) == 0));
        };
        return f;
    }
    bool waitFirstChunk()
    {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, seconds(10), [&] { return firstChunk_; });
    }
    void release()
    {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    int opens() const { return opens_.load(); }

private:
    class Reader : public ReadCloser {
    public:
        Reader(GatedFile& f, bool gated)
            : f_(f)
            , gated_(gated)
        {
        }
        Result<size_t> read(std::span<std::uint8_t> buf) override
        {
            if (gated_ && pos_ > 0) {
                std::unique_lock lock(f_.mu_);
                f_.firstChunk_ = true;
                f_.cv_.notify_all();
                f_.cv_.wait_for(lock, seconds(10), [&] { return f_.released_; });
            }
            if (pos_ >= f_.data_->size())
                return fail(errEndOfStream());
            const size_t n = std::min<size_t>({ buf.size(), 65536, f_.data_->size() - pos_ });
            std::copy_n(f_.data_->begin() + static_cast<long>(pos_), n, buf.begin());
            pos_ += n;
            return n;
        }
        void close() override { }

    private:
        GatedFile& f_;
        bool gated_;
        size_t pos_ { 0 };
    };

    std::shared_ptr<const Bytes> data_;
    std::atomic<int> opens_ { 0 };
    std::mutex mu_;
    std::condition_variable cv_;
    bool firstChunk_ { false };
    bool released_ { false };
};

std::shared_ptr<PeerSession> sessionTo(TestBus& from, const TestBus& to)
{
    auto s = from.bus->targetSessions(to.identity->ID);
    return s.empty() ? nullptr : s[0];
}

// Two nodes on a first link dialled by the one with the larger NodeID: the link the tie-break
// drops as soon as the other node dials too.
struct DoomedLink {
    std::unique_ptr<TestBus> a = startTestBus({ .alias = "a" });
    std::unique_ptr<TestBus> b = startTestBus({ .alias = "b" });
    TestBus& hi = a->identity->ID < b->identity->ID ? *b : *a;
    TestBus& lo = &hi == a.get() ? *b : *a;
    std::shared_ptr<PeerSession> first;

    bool link()
    {
        hi.connectTo(lo);
        if (!eventually([&] { return sessionTo(hi, lo) && sessionTo(lo, hi); }))
            return false;
        first = sessionTo(hi, lo);
        return true;
    }
    // The smaller node dials under another name for the same address, so that its dial is not
    // taken for the link it already has. True once the new link has replaced the first.
    bool replace()
    {
        lo.bus->ConnectEndpoint("localhost", hi.port());
        return eventually([&] {
            auto now = sessionTo(hi, lo);
            return now && now != first && first->isClosed();
        });
    }
};

int envRounds(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

} // namespace

TEST(BusReplace, AFileUnderWayWhenItsLinkIsReplacedArrivesOnceOnTheNewLink)
{
    DoomedLink link;
    TestBus& hi = link.hi;
    TestBus& lo = link.lo;
    ASSERT_TRUE(link.link());

    const std::string content = patterned(600'000, 1);
    GatedFile gated(content);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    Status st = fail("not run");
    std::jthread sender([&] {
        st = hi.bus->SendFiles(
            CancelToken().withTimeout(seconds(20)), { gated.file("moved.bin") },
            [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }, lo.identity->ID);
    });
    ASSERT_TRUE(gated.waitFirstChunk());
    ASSERT_TRUE(hi.bus->PushClipText({}, "said just before", false, lo.identity->ID));

    ASSERT_TRUE(link.replace());
    gated.release();
    sender.join();

    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(gated.opens(), 2) << "sent again, from the start, on the new link";
    EXPECT_EQ(readWholeFile(lo.receiveDir.file("moved.bin")), content);
    ASSERT_TRUE(eventually([&] { return lo.probe->copy(lo.probe->files).size() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(lo.receiveDir.file("moved (1).bin")));
    ASSERT_FALSE(progress.empty());
    for (const auto& [done, total] : progress)
        EXPECT_EQ(total, static_cast<std::int64_t>(content.size())) << "the same totals throughout";
    EXPECT_EQ(progress.back().first, static_cast<std::int64_t>(content.size()));
    // The text was read on the first link and sent again on the second: the receiver's repeat
    // window drops the second copy.
    ASSERT_TRUE(eventually([&] { return !lo.probe->copy(lo.probe->texts).empty(); }));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(lo.probe->copy(lo.probe->texts), std::vector<std::string> { "said just before" });
    // The copy cut off with the first link came again: no failure to report on either side. A
    // report still held would come out when the Bus stops.
    lo.bus->Stop();
    hi.bus->Stop();
    EXPECT_TRUE(lo.probe->copy(lo.probe->failures).empty()) << lo.probe->copy(lo.probe->failures)[0].Reason;
    EXPECT_TRUE(hi.probe->copy(hi.probe->failures).empty());
}

TEST(BusReplace, AStreamCutWithItsLinkIsReportedOnceWhenItDoesNotComeAgain)
{
    DoomedLink link;
    TestBus& hi = link.hi;
    TestBus& lo = link.lo;
    ASSERT_TRUE(link.link());

    // The file cannot be opened a second time, so it is not sent again on the new link.
    GatedFile gated(patterned(600'000, 2));
    OutgoingFile f = gated.file("gone.bin");
    f.Open = [inner = f.Open, &gated]() -> Result<std::unique_ptr<ReadCloser>> {
        if (gated.opens() > 0)
            return fail("zelvipipe: the file went away");
        return inner();
    };
    Status st;
    std::jthread sender(
        [&] { st = hi.bus->SendFiles(CancelToken().withTimeout(seconds(20)), { f }, nullptr, lo.identity->ID); });
    ASSERT_TRUE(gated.waitFirstChunk());
    ASSERT_TRUE(eventually([&] { return !lo.probe->copy(lo.probe->progress).empty(); })) << "the stream is open";
    ASSERT_TRUE(link.replace());
    gated.release();
    sender.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "zelvipipe: the file went away");

    // Held for a while, since the sender might have sent it again; then reported, once.
    EXPECT_TRUE(lo.probe->copy(lo.probe->failures).empty());
    ASSERT_TRUE(eventually([&] { return !lo.probe->copy(lo.probe->failures).empty(); },
        duration_cast<milliseconds>(bus_limits::kResendGrace + seconds(3))));
    lo.bus->Stop();
    const auto failures = lo.probe->copy(lo.probe->failures);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].What, InboundFailure::Outcome::Aborted);
    EXPECT_EQ(failures[0].Item, "file");
    EXPECT_EQ(failures[0].Name, "gone.bin");
    EXPECT_GT(failures[0].Bytes, 0);
    EXPECT_TRUE(hi.probe->copy(hi.probe->failures).empty());
    EXPECT_FALSE(std::filesystem::exists(lo.receiveDir.file("gone.bin")));
}

TEST(BusReplace, SimultaneousDialsLoseNoFileAndNoText)
{
    // 100 rounds when asked for (ZP_RACE_ROUNDS=100); fewer by default, to keep the suite quick.
    const int rounds = envRounds("ZP_RACE_ROUNDS", 25);
    int resent = 0, secondCopies = 0, replaced = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto a = startTestBus({ .alias = "a" });
        auto b = startTestBus({ .alias = "b" });
        const std::string content = patterned(256 * 1024 + round, static_cast<unsigned>(round));
        const std::string text = "text of round " + std::to_string(round);
        std::atomic<int> opens { 0 };
        OutgoingFile f = memoryFile("race.bin", content);
        f.Open = [inner = f.Open, &opens] {
            ++opens;
            return inner();
        };
        {
            std::jthread t1([&] { a->connectTo(*b); });
            std::jthread t2([&] { b->connectTo(*a); });
        }
        ASSERT_TRUE(eventually([&] { return sessionTo(*a, *b) != nullptr; }));
        const auto firstLink = sessionTo(*a, *b);
        Status fileSent = fail("not run"), textSent = fail("not run");
        {
            std::jthread files([&] {
                fileSent = a->bus->SendFiles(CancelToken().withTimeout(seconds(20)), { f }, nullptr, b->identity->ID);
            });
            std::jthread texts([&] {
                textSent = a->bus->PushClipText(CancelToken().withTimeout(seconds(6)), text, false, b->identity->ID);
            });
        }
        EXPECT_TRUE(fileSent) << fileSent.error().message();
        EXPECT_TRUE(textSent) << textSent.error().message();
        EXPECT_TRUE(eventually([&] { return !b->probe->copy(b->probe->texts).empty(); }))
            << "a text reported sent must arrive";
        EXPECT_TRUE(eventually([&] { return !b->probe->copy(b->probe->files).empty(); }));
        std::this_thread::sleep_for(milliseconds(50)); // a late second copy would show here
        const auto files = b->probe->copy(b->probe->files);
        for (const auto& got : files)
            EXPECT_EQ(readWholeFile(got.Path), content) << got.Relative;
        // A second copy only where the first link stored the file and went before its
        // acknowledgement, which made the sender send it again.
        EXPECT_LE(files.size(), static_cast<size_t>(opens.load()));
        EXPECT_EQ(b->probe->copy(b->probe->texts), std::vector<std::string> { text });
        resent += opens.load() - 1;
        secondCopies += static_cast<int>(files.size()) - 1;
        replaced += sessionTo(*a, *b) != firstLink ? 1 : 0;
        // Nothing failed for good: a copy cut off with a replaced link came again, and Stop
        // would bring out a report still held.
        a->bus->Stop();
        b->bus->Stop();
        EXPECT_TRUE(a->probe->copy(a->probe->failures).empty());
        EXPECT_TRUE(b->probe->copy(b->probe->failures).empty());
    }
    std::printf("[ race ] %d rounds: first link replaced in %d, file sent again in %d, second copies %d\n", rounds,
        replaced, resent, secondCopies);
}

TEST(BusReplace, OneHostGetsABoundedNumberOfSessionsWhateverItsIdentities)
{
    auto hub = startTestBus({ .alias = "hub" });
    std::vector<std::unique_ptr<TestBus>> guests;
    for (size_t i = 0; i <= bus_limits::kMaxSessionsPerHost; ++i) {
        guests.push_back(startTestBus({ .alias = "g" + std::to_string(i) }));
        guests.back()->connectTo(*hub);
        ASSERT_TRUE(
            eventually([&] { return guests.back()->bus->PeerCount() == 1 || i == bus_limits::kMaxSessionsPerHost; }));
    }
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(hub->bus->PeerCount(), static_cast<int>(bus_limits::kMaxSessionsPerHost));

    // Another host still gets in.
    auto other = freshIdentity();
    DialOptions from2;
    from2.sourceIP = "127.0.0.2";
    auto fd = dialTCP("127.0.0.1", static_cast<std::uint16_t>(hub->port()), from2, {});
    ASSERT_TRUE(fd);
    auto conn = TlsConn::create(std::move(*fd), other->ClientTLSConfig());
    ASSERT_TRUE(conn);
    auto link = setUpLink(std::move(*conn), other->ID, [] { return HelloPayload { "far", "", "", 0 }; }, {});
    ASSERT_TRUE(link) << link.error().message();
    EXPECT_TRUE(
        eventually([&] { return hub->bus->PeerCount() == static_cast<int>(bus_limits::kMaxSessionsPerHost) + 1; }));
}
