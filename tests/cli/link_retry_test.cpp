// A file under way when its link is replaced by a duplicate link (two nodes that dialled each
// other) is sent again on the replacement, and arrives once.
#include "link_retry.h"

#include "temp_dir.h"

#include "zelvipipe/byte_source.h"
#include "zelvipipe/identity.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zelvi::cli;
using namespace std::chrono_literals;
using zelvipipe::testing::TempDir;

namespace {

// Hands out its content in 64 KiB reads; the first reader of it stops after the first read until
// released, so that the test can change the link under a stream in progress.
class GatedContent {
public:
    // Byte i is i * 131 + 7 modulo 256, which starts 7, 138, 13. As 131 is odd, 256 neighbouring
    // bytes are all different, so data shifted by a few bytes would not compare equal.
    explicit GatedContent(size_t size) : data_(std::make_shared<zelvipipe::Bytes>(size))
    {
        for (size_t i = 0; i < size; ++i)
            (*data_)[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }

    // Opening the file again makes a new Reader at position 0, so a second attempt reads the
    // content from its start. Just the first Reader is gated; the one for the resend runs freely.
    // Open captures this, so the GatedContent has to outlive the send.
    zelvipipe::OutgoingFile file()
    {
        zelvipipe::OutgoingFile f;
        f.Name = "big.bin";
        f.Size = static_cast<std::int64_t>(data_->size());
        f.Open = [this]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
            return std::unique_ptr<zelvipipe::ReadCloser>(new Reader(*this, opens_++ == 0));
        };
        return f;
    }
    // Returns once the gated reader comes back for its second read, when its first piece has
    // already been handed out. After 10 s it returns anyway and reports nothing; the checks later
    // in the test have to catch that.
    void waitFirstRead()
    {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [&] { return firstRead_; });
    }
    void release()
    {
        // The flag changes under the mutex, so a reader that has just found it false can't miss
        // the wake-up. It stays true, and later reads pass the gate at once.
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    int opens() const { return opens_; }
    const zelvipipe::Bytes& data() const { return *data_; }

private:
    class Reader : public zelvipipe::ReadCloser {
    public:
        Reader(GatedContent& c, bool gated) : c_(c), gated_(gated) {}
        zelvipipe::Result<size_t> read(std::span<std::uint8_t> buf) override
        {
            // The first read has pos_ 0 and goes straight through. From the second on, the reader
            // reports itself and waits for release(), for 10 s at the longest, so a failed test
            // can't hang here. The lock ends with the block, before the copying; data_ is not
            // changed after the constructor.
            if (gated_ && pos_ > 0) {
                std::unique_lock lock(c_.mu_);
                c_.firstRead_ = true;
                c_.cv_.notify_all();
                c_.cv_.wait_for(lock, 10s, [&] { return c_.released_; });
            }
            // The end is an error value of its own, not a count of 0.
            if (pos_ >= c_.data_->size())
                return zelvipipe::fail(zelvipipe::errEndOfStream());
            const size_t n = std::min<size_t>({ buf.size(), 65536, c_.data_->size() - pos_ });
            std::copy_n(c_.data_->begin() + static_cast<long>(pos_), n, buf.begin());
            pos_ += n;
            return n;
        }
        void close() override {}

    private:
        GatedContent& c_;
        bool gated_;
        size_t pos_ { 0 };
    };

    std::shared_ptr<zelvipipe::Bytes> data_;
    // Atomic because Open runs during the send, on another thread than the one that calls opens().
    std::atomic<int> opens_ { 0 };
    std::mutex mu_;
    std::condition_variable cv_;
    bool firstRead_ { false };
    bool released_ { false };
};

// Starts a node on loopback. Port 0 lets the system pick a free port, which the tests read back
// with Port(). Returns null if the start fails, so callers check the pointer first.
std::unique_ptr<zelvipipe::Bus> startBus(const zelvipipe::IdentityPtr& id, const std::string& receiveDir)
{
    zelvipipe::BusConfig cfg;
    cfg.Identity = id;
    cfg.Alias = [] { return std::string("node"); };
    cfg.Addr = "127.0.0.1:0";
    cfg.DisableRadar = true;
    cfg.ReceiveDir = [receiveDir] { return receiveDir; };
    cfg.AutoAccept = [] { return true; };
    auto bus = zelvipipe::StartBus(std::move(cfg));
    return bus ? std::move(*bus) : nullptr;
}

// Polls pred on the calling thread every 5 ms for up to 10 s. The call after the loop catches a
// condition that came true during the last sleep.
template <typename Pred>
bool eventually(Pred pred)
{
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

} // namespace

TEST(LinkRetry, FileIsSentAgainOnTheLinkThatReplacedItsOwn)
{
    TempDir keys, rx;
    auto a = zelvipipe::LoadIdentity(keys / "a");
    auto b = zelvipipe::LoadIdentity(keys / "b");
    ASSERT_TRUE(a && b);
    // The duplicate link wins the tie-break only when its dialler has the smaller NodeID.
    auto senderId = (*a)->ID < (*b)->ID ? *a : *b;
    auto receiverId = (*a)->ID < (*b)->ID ? *b : *a;
    auto sender = startBus(senderId, keys / "unused");
    auto receiver = startBus(receiverId, rx.path());
    ASSERT_TRUE(sender && receiver);
    sender->ConnectEndpoint("127.0.0.1", receiver->Port());
    ASSERT_TRUE(eventually([&] { return sender->PeerCount() == 1 && receiver->PeerCount() == 1; }));
    // Kept so that the test can later ask whether this very session was closed and compare it with
    // its successor.
    const auto first = sender->targetSessions(receiverId->ID).at(0);

    // 1 MiB is 16 reads of 64 KiB, so 15 are still to come when the gate stops the stream.
    GatedContent content(1 << 20);
    // Starts as a failure, so the check below passes only if sendBatch has stored a success.
    zelvipipe::Status result = zelvipipe::fail(std::string("not run"));
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // sendBatch runs on its own thread because the test has to change the link meanwhile. That
    // thread fills result and progress without a lock, so the test reads them after join().
    std::thread send([&] {
        result = sendBatch(*sender, zelvipipe::CancelToken().withTimeout(20s), { content.file() }, { receiverId->ID },
                           [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    });
    content.waitFirstRead();
    // A second link to the same peer under another name of the address: both nodes keep it and
    // close the first one, under the stream.
    sender->ConnectEndpoint("localhost", receiver->Port());
    // The outcome is stored and asserted after join(). A failing ASSERT returns from the test at
    // once, and destroying a thread that is still joinable would end the whole program.
    const bool replaced = eventually([&] {
        auto now = sender->targetSessions(receiverId->ID);
        return first->isClosed() && !now.empty() && now[0] != first;
    });
    content.release();
    send.join();
    ASSERT_TRUE(replaced) << "the duplicate link did not replace the first";
    ASSERT_TRUE(result) << result.error().message();
    // One open for the interrupted attempt and one for the resend.
    EXPECT_EQ(content.opens(), 2);
    ASSERT_FALSE(progress.empty());
    // The bytes of the interrupted attempt are not added to those of the second: the last report
    // is 1 MiB of 1 MiB.
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(1 << 20), std::int64_t(1 << 20)));

    // Polled, so the test doesn't require the file to be in place the moment sendBatch returns.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(rx / "big.bin"); }));
    std::ifstream f(rx / "big.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 1 MiB strings on failure.
    EXPECT_TRUE(got == std::string(content.data().begin(), content.data().end()));
    size_t entries = 0;
    // Counting the entries also finds a second copy stored under a different name.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(rx.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "one copy and no part file";
    sender->Stop();
    receiver->Stop();
}

TEST(LinkRetry, OtherFailuresEndTheBatch)
{
    TempDir keys, rx;
    auto a = zelvipipe::LoadIdentity(keys / "a");
    auto b = zelvipipe::LoadIdentity(keys / "b");
    ASSERT_TRUE(a && b);
    auto sender = startBus(*a, keys / "unused");
    auto receiver = startBus(*b, rx.path());
    ASSERT_TRUE(sender && receiver);
    sender->ConnectEndpoint("127.0.0.1", receiver->Port());
    ASSERT_TRUE(eventually([&] { return sender->PeerCount() == 1; }));

    int opened = 0;
    zelvipipe::OutgoingFile broken;
    broken.Name = "gone.txt";
    broken.Size = 3;
    broken.Open = [&]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
        ++opened;
        return zelvipipe::fail(std::string("open gone.txt: No such file or directory"));
    };
    // The link is fine here, so the failure of Open itself ends the batch. Its message comes back
    // unchanged, and the open count of 1 shows that nothing was tried twice.
    auto st = sendBatch(*sender, zelvipipe::CancelToken().withTimeout(10s), { broken }, { (*b)->ID }, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "open gone.txt: No such file or directory");
    EXPECT_EQ(opened, 1);

    // A peer that is not linked: the Bus's own answer, after the short grace for a replacement.
    zelvipipe::NodeID stranger;
    stranger.bytes.fill(0x42);
    const auto t0 = std::chrono::steady_clock::now();
    st = sendBatch(*sender, zelvipipe::CancelToken().withTimeout(10s), { broken }, { stranger }, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "zelvipipe: no connected peers");
    // The 500 ms on top of the grace leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kRelinkGrace + 500ms);
    // Still 1 from the batch before: without a linked peer the file is not even opened.
    EXPECT_EQ(opened, 1);
}
