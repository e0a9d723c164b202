/*
 * Sends streams from one session to another and checks both ends: the status the sender gets back
 * and what the receiver stored, reported or cleaned up. A raw peer takes the sender's place to
 * produce frames that a regular sender would not, and the receiver's place to leave a stream
 * unacknowledged. Callbacks of the receiving session collect their results in a Receiver under its
 * mutex, and the tests poll for whatever may happen after the acknowledgement. Later tests fill
 * the bounds on open streams and on image bytes, and check that every stream which fails is
 * reported with its reason.
 */
#include "session_fixture.h"

#include "zelvipipe/byte_source.h"
#include "zelvipipe/inbound_limits.h"
#include "zelvipipe/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace zelvipipe;
using namespace zelvitest;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// What the receiving side of a session saw.
struct Receiver {
    // Guards the four vectors, which session threads fill while the test reads them. `accept` is
    // atomic instead, so a test can flip it without the lock.
    std::mutex mu;
    std::vector<TransferProgress> progress;
    std::vector<ReceivedFile> files;
    std::vector<Bytes> images;
    std::vector<InboundFailure> failures;
    std::atomic<bool> accept { true };

    // The callbacks keep a pointer to this object, so it must outlive the session they are given
    // to; the tests declare it first. The folder name is copied into its closure.
    sessionCallbacks callbacks(const std::string& dir)
    {
        sessionCallbacks cb;
        cb.receiveDir = [dir] { return dir; };
        cb.autoAccept = [this] { return accept.load(); };
        cb.onProgress = [this](const TransferProgress& p) {
            std::lock_guard lock(mu);
            progress.push_back(p);
        };
        cb.onFileDone = [this](const PeerInfo&, const ReceivedFile& f) {
            std::lock_guard lock(mu);
            files.push_back(f);
        };
        cb.onClipImg = [this](const PeerInfo&, Bytes b) {
            std::lock_guard lock(mu);
            images.push_back(std::move(b));
        };
        cb.onInboundFailed = [this](const PeerInfo&, const InboundFailure& f) {
            std::lock_guard lock(mu);
            failures.push_back(f);
        };
        return cb;
    }
};

// The acknowledgement goes out before onFileDone runs, so a sender can return first.
bool filesArrive(Receiver& rx, size_t n)
{
    // Takes the lock afresh for every look, so the callback can add its file in between. A caller
    // must not hold rx.mu already, since the mutex is not recursive.
    return eventually([&] {
        std::lock_guard lock(rx.mu);
        return rx.files.size() >= n;
    });
}

// Makes data that can be predicted byte by byte: 7, 38, 69 and so on, modulo 256, so byte 9 is 286
// - 256 = 30. The sequence repeats every 256 bytes.
std::shared_ptr<const Bytes> pattern(size_t n)
{
    auto b = std::make_shared<Bytes>(n);
    for (size_t i = 0; i < n; ++i)
        (*b)[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

// Collects names that contain the part-file mark. The error-code forms keep the walk from throwing
// when a receiver deletes a file under it.
std::vector<std::string> partFiles(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(".part.") != std::string::npos)
            out.push_back(it->path().string());
    return out;
}

// Part files are regular files too, so an empty result also proves that no partial data stayed
// behind. Sorting is needed because a directory walk has no fixed order.
std::vector<std::string> regularFiles(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

Bytes slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// `declared` is separate from the real size, so a test can announce a wrong length, or -1 for an
// unknown one. The source lives on this stack frame, which works because SendStream reads it only
// until it returns.
Status sendBytes(PeerSession& s, const std::shared_ptr<const Bytes>& data, const std::string& name, std::int64_t declared,
                 StreamKind kind = StreamKindFile, const CancelToken& token = {},
                 std::function<void(std::int64_t)> progress = nullptr)
{
    BytesSource src(data);
    return s.SendStream(token, src, progress, { kind, name, declared });
}

// A source that cancels a token after handing out `after` chunks.
struct CancellingSource : ByteReader {
    CancelToken token;
    int after;
    int handed { 0 };
    Result<size_t> read(std::span<std::uint8_t> buf) override
    {
        // With `after` at 3, calls 1 to 3 only fill the buffer and call 4 cancels as well, yet
        // still returns a full chunk. The source never ends by itself, so only the cancellation
        // can stop the sender.
        if (++handed > after)
            token.cancel();
        std::fill(buf.begin(), buf.end(), 0x42);
        return buf.size();
    }
};

} // namespace

TEST(Stream, FileArrivesIntactWithProgressAndAcknowledgement)
{
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    auto data = pattern(300'000);
    std::vector<std::int64_t> sent;
    ASSERT_TRUE(sendBytes(*pair->a, data, "docs/report.bin", static_cast<std::int64_t>(data->size()), StreamKindFile,
                          {}, [&](std::int64_t n) { sent.push_back(n); }));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 300'000) << "the last chunk always reports";
    // Needs no polling: the acknowledgement that let the send return comes after the file has its
    // final name.
    EXPECT_EQ(slurp(dir.file("docs/report.bin")), *data);
    // Must come before the lock below, because filesArrive takes the same mutex.
    ASSERT_TRUE(filesArrive(rx, 1));
    std::lock_guard lock(rx.mu);
    ASSERT_EQ(rx.files.size(), 1u);
    EXPECT_EQ(rx.files[0].Relative, "docs/report.bin");
    EXPECT_EQ(rx.files[0].Path, dir.file("docs/report.bin"));
    EXPECT_EQ(rx.files[0].Size, 300'000);
    EXPECT_EQ(rx.files[0].MIME, "application/octet-stream");
    EXPECT_FALSE(rx.files[0].Clipboard);
    ASSERT_FALSE(rx.progress.empty());
    EXPECT_TRUE(rx.progress.back().Done);
    // The count is cumulative, so the last event carries the whole size.
    EXPECT_EQ(rx.progress.back().Bytes, 300'000);
    EXPECT_EQ(rx.progress.back().Direction, "in");
    EXPECT_EQ(rx.progress.back().PeerAlias, "alpha");
    EXPECT_TRUE(partFiles(dir.path()).empty());
}

TEST(Stream, EmptyFileIsStoredWithOneDoneEvent)
{
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    int reports = 0;
    ASSERT_TRUE(sendBytes(*pair->a, std::make_shared<Bytes>(), "empty.txt", 0, StreamKindClipFile, {},
                          [&](std::int64_t) { ++reports; }));
    EXPECT_EQ(reports, 0) << "no chunk, no progress while sending";
    EXPECT_TRUE(fs::exists(dir.file("empty.txt")));
    EXPECT_EQ(fs::file_size(dir.file("empty.txt")), 0u);
    ASSERT_TRUE(filesArrive(rx, 1));
    std::lock_guard lock(rx.mu);
    // Without a chunk there is no progress on the way, but the receiver still announces the end,
    // with Done set and zero bytes.
    ASSERT_EQ(rx.progress.size(), 1u);
    EXPECT_TRUE(rx.progress[0].Done);
    EXPECT_EQ(rx.progress[0].Bytes, 0);
    ASSERT_EQ(rx.files.size(), 1u);
    EXPECT_TRUE(rx.files[0].Clipboard);
    EXPECT_EQ(rx.files[0].MIME, "text/plain") << "guessed from the stored name";
}

TEST(Stream, SizeMismatchesAreRefusedAndLeaveNothingBehind)
{
    struct Case {
        size_t actual;
        std::int64_t declared;
        const char* error;
    };
    // The first source ends 7 bytes short of its promise; the second goes on past the 70'000 bytes
    // it declared. In both cases the receiver finds the fault, and its text reaches the sender
    // behind the "peer rejected stream" prefix.
    const Case cases[] = {
        { 3, 10, "zelvipipe: peer rejected stream: zelvipipe: truncated stream (3 of 10 bytes)" },
        { 200'000, 70'000, "zelvipipe: peer rejected stream: zelvipipe: stream exceeded declared size" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        Receiver rx;
        auto pair = sessionPair({}, rx.callbacks(dir.path()));
        auto st = sendBytes(*pair->a, pattern(c.actual), "x.bin", c.declared);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.error);
        // Checked as soon as the refusal is back, so the part file has to be deleted before the
        // receiver answers.
        EXPECT_TRUE(regularFiles(dir.path()).empty()) << c.error;
        std::lock_guard lock(rx.mu);
        EXPECT_TRUE(rx.files.empty());
    }
}

TEST(Stream, AutoAcceptOffRefusesFilesAndImages)
{
    TempDir dir;
    Receiver rx;
    rx.accept = false;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    auto file = sendBytes(*pair->a, pattern(150'000), "f.bin", 150'000);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "zelvipipe: peer rejected stream: auto-receive paused");
    auto image = sendBytes(*pair->a, pattern(1000), "clipboard.png", 1000, StreamKindClipImage);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), "zelvipipe: peer rejected stream: auto-receive paused");
    EXPECT_TRUE(regularFiles(dir.path()).empty());
    std::lock_guard lock(rx.mu);
    EXPECT_TRUE(rx.images.empty());
}

TEST(Stream, ClipboardImageLimitIsInclusive)
{
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    // 33554432 is 32 * 1024 * 1024 bytes, the largest image accepted.
    auto exact = pattern(33554432);
    ASSERT_TRUE(sendBytes(*pair->a, exact, "clipboard.png", 33554432, StreamKindClipImage));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rx.mu);
        return !rx.images.empty();
    }));
    {
        std::lock_guard lock(rx.mu);
        ASSERT_EQ(rx.images.size(), 1u);
        EXPECT_EQ(rx.images[0], *exact);
        // Emptied so that the check at the end speaks only of the two refused images.
        rx.images.clear();
    }
    // Only 16 bytes exist, but one byte over the limit is declared: the announcement alone is
    // enough for a refusal.
    auto over = sendBytes(*pair->a, pattern(16), "clipboard.png", 33554433, StreamKindClipImage);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "zelvipipe: peer rejected stream: clipboard image too large");
    // A size of -1 announces nothing, so the limit can only be met by counting the bytes as they
    // arrive. The last of the 33554433 goes over it, and the error text differs from the one
    // above.
    auto grown = sendBytes(*pair->a, pattern(33554433), "clipboard.png", -1, StreamKindClipImage);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().message(), "zelvipipe: peer rejected stream: clipboard image exceeded max size");
    std::lock_guard lock(rx.mu);
    EXPECT_TRUE(rx.images.empty());
    EXPECT_TRUE(regularFiles(dir.path()).empty()) << "images never touch the disk";
}

TEST(Stream, SameNameTwiceTakesTheFirstCollisionName)
{
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    ASSERT_TRUE(sendBytes(*pair->a, pattern(10), "photo.jpg", 10));
    ASSERT_TRUE(sendBytes(*pair->a, pattern(20), "photo.jpg", 20));
    // A space sorts before a dot, so the collision name comes first in the list although it was
    // stored second.
    EXPECT_EQ(regularFiles(dir.path()), (std::vector<std::string> { "photo (1).jpg", "photo.jpg" }));
    ASSERT_TRUE(filesArrive(rx, 2));
    std::lock_guard lock(rx.mu);
    ASSERT_EQ(rx.files.size(), 2u);
    EXPECT_EQ(rx.files[1].Relative, "photo (1).jpg");
    EXPECT_EQ(rx.files[1].MIME, "image/jpeg");
    EXPECT_EQ(fs::file_size(rx.files[1].Path), 20u);
}

TEST(Stream, ConcurrentStreamsOnOneSessionAreAcknowledgedIndependently)
{
    TempDir dir, back;
    Receiver rx, rxBack;
    auto pair = sessionPair(rxBack.callbacks(back.path()), rx.callbacks(dir.path()));
    auto one = pattern(500'000), two = pattern(700'000);
    // Both start as failures, so a send whose result was never stored cannot pass for a success.
    Status r1 = fail("-"), r2 = fail("-");
    {
        // Each thread is joined at the closing brace, so r1 and r2 are complete before they are
        // read.
        std::jthread t1([&] { r1 = sendBytes(*pair->a, one, "one.bin", 500'000); });
        std::jthread t2([&] { r2 = sendBytes(*pair->a, two, "two.bin", 700'000); });
    }
    // And a stream the other way at the same time uses the same ids without confusion.
    ASSERT_TRUE(sendBytes(*pair->b, pattern(1000), "back.bin", 1000));
    EXPECT_TRUE(r1) << r1.error().message();
    EXPECT_TRUE(r2) << r2.error().message();
    EXPECT_EQ(slurp(dir.file("one.bin")), *one);
    EXPECT_EQ(slurp(dir.file("two.bin")), *two);
}

TEST(Stream, CancelledSendStopsAtTheNextChunkAndTheReceiverDropsItsPart)
{
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    CancellingSource src;
    src.token = CancelToken().child();
    src.after = 3;
    // 100 << 20 declares 104857600 bytes, far more than four chunks can supply, so the stream
    // cannot finish before it is cancelled.
    auto st = pair->a->SendStream(src.token, src, nullptr, { StreamKindFile, "big.bin", 100 << 20 });
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrorKind::Canceled));
    EXPECT_EQ(src.handed, 4) << "no chunk is read after the cancellation";
    // The abort follows the stream's frames, and the receiver drops the part while the link stays.
    ASSERT_TRUE(sendBytes(*pair->a, pattern(10), "after.bin", 10));
    EXPECT_TRUE(eventually([&] { return partFiles(dir.path()).empty(); }));
    EXPECT_EQ(regularFiles(dir.path()), std::vector<std::string> { "after.bin" });
    EXPECT_FALSE(pair->b->isClosed());
}

TEST(Stream, CancelledSendsNeverLockOutTheNextFile)
{
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    // The `<=` runs one round more than the table has places. If a cancelled stream kept its
    // place, the table would be full before the real file came.
    for (size_t i = 0; i <= session_limits::kMaxInboundStreams; ++i) {
        CancellingSource src;
        src.token = CancelToken().child();
        src.after = 2;
        ASSERT_FALSE(pair->a->SendStream(src.token, src, nullptr, { StreamKindFile, "cancelled.bin", 100 << 20 }));
    }
    auto st = sendBytes(*pair->a, pattern(70'000), "real.bin", 70'000);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(eventually([&] { return partFiles(dir.path()).empty(); }));
    EXPECT_EQ(regularFiles(dir.path()), std::vector<std::string> { "real.bin" });
}

TEST(Stream, ProgressIsReportedOutsideTheStreamsLock)
{
    // A receiver whose progress callback waits for a Close of its session on another thread:
    // under the stream's lock, the Close (which aborts the stream) could never finish.
    TempDir dir;
    Receiver rx;
    std::atomic<PeerSession*> receiver { nullptr };
    std::atomic<bool> closeReturned { false };
    std::atomic<bool> closedInTime { false };
    std::atomic<int> calls { 0 };
    std::jthread closer;
    sessionCallbacks cb = rx.callbacks(dir.path());
    cb.onProgress = [&](const TransferProgress&) {
        // Only the first report starts the closer, so `closer` is assigned once and later reports
        // return at once.
        if (calls++ > 0)
            return;
        closer = std::jthread([&] {
            receiver.load()->Close();
            closeReturned = true;
        });
        // The wait is limited to 3 s, so a deadlock between the callback and Close shows as a
        // false flag and not as a test that hangs.
        const auto until = steady_clock::now() + seconds(3);
        while (!closeReturned.load() && steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
        // Records whether Close got through while the callback was still running. closeReturned
        // alone would also become true after the wait had been given up.
        closedInTime = closeReturned.load();
    };
    auto pair = sessionPair({}, cb);
    // Set before anything is sent, so the progress callback finds a session to close.
    receiver = pair->b.get();
    (void)sendBytes(*pair->a, pattern(200'000), "slow.bin", 200'000);
    ASSERT_TRUE(eventually([&] { return closeReturned.load(); }, milliseconds(6000)));
    // The callback copies the flag only after it wakes from its sleep, which may be a moment after
    // closeReturned is seen here.
    EXPECT_TRUE(eventually([&] { return closedInTime.load(); }, milliseconds(1000)));
    EXPECT_TRUE(partFiles(dir.path()).empty());
}

TEST(Stream, SenderWaitingForAnAcknowledgementWakesOnClose)
{
    // The peer is a raw connection that never acknowledges.
    auto s = sessionWithRawPeer();
    Status st = fail("-");
    std::jthread sender([&] { st = sendBytes(*s->session, pattern(10), "x", 10); });
    auto open = s->peer->next();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->Type, FrameStreamOpen);
    // Gives the sender time to write its ten bytes and settle into waiting for the
    // acknowledgement, so that Close meets it there.
    std::this_thread::sleep_for(milliseconds(100));
    s->session->Close();
    // The join orders the thread's write to `st` before the reads below.
    sender.join();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrorKind::ClosedConnection)) << st.error().message();
}

TEST(Stream, SourceFailureAbortsTheStreamOnBothSides)
{
    struct FailingSource : ByteReader {
        int calls { 0 };
        Result<size_t> read(std::span<std::uint8_t> buf) override
        {
            // The first call delivers 100 of the 1000 bytes declared, so the stream is open and
            // has data on its way when the second call fails.
            if (calls++ == 0) {
                std::fill(buf.begin(), buf.end(), 1);
                return size_t { 100 };
            }
            return fail("disk on fire");
        }
    };
    {
        FailingSource src;
        auto s = sessionWithRawPeer();
        auto st = s->session->SendStream({}, src, nullptr, { StreamKindFile, "f", 1000 });
        ASSERT_FALSE(st);
        // The source's own error comes back as it is, without the prefix used for refusals by the
        // peer.
        EXPECT_EQ(st.error().message(), "disk on fire");
        std::vector<FrameType> seen;
        for (int i = 0; i < 3; ++i)
            if (auto f = s->peer->next())
                seen.push_back(f->Type);
        EXPECT_EQ(seen, (std::vector<FrameType> { FrameStreamOpen, FrameStreamData, FrameStreamAbort }))
            << "the abort never overtakes the stream it ends";
    }
    TempDir dir;
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    FailingSource src;
    ASSERT_FALSE(pair->a->SendStream({}, src, nullptr, { StreamKindFile, "f", 1000 }));
    // The receiver drops its part file when the abort arrives; a later stream proves it was read.
    ASSERT_TRUE(sendBytes(*pair->a, pattern(5), "after.bin", 5));
    // Frames of a session are handled in order, so the acknowledgement of after.bin means that the
    // earlier abort has been dealt with and no polling is needed.
    EXPECT_TRUE(partFiles(dir.path()).empty());
    EXPECT_EQ(regularFiles(dir.path()), std::vector<std::string> { "after.bin" });
}

// A hand-driven sender shows what the receiving handlers do with frames a well-behaved sender
// never produces.
class RawSenderTest : public ::testing::Test {
protected:
    TempDir dir;
    Receiver rx;
    // Declared last and so destroyed first, while the receiver and the folder its callbacks use
    // still exist.
    std::unique_ptr<SessionWithRawPeer> s;
    void SetUp() override { s = sessionWithRawPeer(rx.callbacks(dir.path())); }

    // Sends the open frame without waiting for an answer. A failed assertion in here leaves only
    // this helper, not the test that called it.
    void open(std::uint32_t id, const std::string& json)
    {
        ASSERT_TRUE(s->peer->send(FrameStreamOpen, id, Bytes(json.begin(), json.end())));
    }
    // Looks at one frame only, so an empty result also stands for an answer of another type, for
    // another stream, or one that does not parse. Acknowledgements must therefore be fetched in
    // the order they were sent.
    std::optional<StreamAck> ack(std::uint32_t id)
    {
        auto f = s->peer->next();
        if (!f || f->Type != FrameStreamAck || f->StreamID != id)
            return std::nullopt;
        auto a = parseStreamAck(f->Payload);
        return a ? std::optional(*a) : std::nullopt;
    }
};

TEST_F(RawSenderTest, WrongDigestIsRefused)
{
    open(1, R"({"kind":1,"name":"d.bin","size":3})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 1, Bytes { 1, 2, 3 }));
    // The digest has the full 32 bytes, so it is compared and not skipped, but it does not match
    // the three bytes sent.
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 1, Bytes(32, 0xEE)));
    auto a = ack(1);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->OK);
    EXPECT_EQ(a->Error, "zelvipipe: SHA-256 checksum mismatch");
    EXPECT_TRUE(regularFiles(dir.path()).empty());
}

TEST_F(RawSenderTest, InvalidMetadataIsRefused)
{
    for (const char* json : { R"({"kind":256,"name":"x","size":1})", R"({"kind":1.5,"name":"x"})", R"([1])",
                              R"({"kind":1,"name":7})", "not json" }) {
        open(9, json);
        auto a = ack(9);
        ASSERT_TRUE(a) << json;
        EXPECT_FALSE(a->OK);
        EXPECT_EQ(a->Error, "invalid stream metadata") << json;
    }
}

TEST_F(RawSenderTest, RepeatedOpenReplacesTheFirstStream)
{
    open(4, R"({"kind":1,"name":"a.bin","size":-1})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 4, Bytes { 9, 9 }));
    // The part file must exist before the second open is sent, or there would be no path to
    // remember and check later.
    ASSERT_TRUE(eventually([&] { return partFiles(dir.path()).size() == 1; }));
    const auto firstPart = partFiles(dir.path())[0];
    open(4, R"({"kind":1,"name":"b.bin","size":-1})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 4, Bytes { 1 }));
    // Covers only the single byte of the second stream. Were the two bytes of the first still in
    // the hash or the file, the close would be refused.
    const Digest d = sha256(Bytes { 1 });
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 4, Bytes(d.begin(), d.end())));
    auto a = ack(4);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->OK) << a->Error;
    EXPECT_EQ(a->SavedName, "b.bin");
    EXPECT_FALSE(fs::exists(firstPart));
    EXPECT_EQ(regularFiles(dir.path()), std::vector<std::string> { "b.bin" });
}

TEST_F(RawSenderTest, ImageWithAShortDigestSkipsTheCheck)
{
    open(2, R"({"kind":2,"name":"clipboard.png","size":4,"mime":"image/png"})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 2, Bytes { 1, 2, 3, 4 }));
    // 31 bytes cannot be a SHA-256 digest, so the image is taken without a comparison. Stream 3
    // sends the same data with 32 bytes, which are compared and refused.
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 2, Bytes(31, 0)));
    auto a = ack(2);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->OK);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rx.mu);
        return rx.images.size() == 1;
    }));
    open(3, R"({"kind":2,"name":"clipboard.png","size":4})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 3, Bytes { 1, 2, 3, 4 }));
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 3, Bytes(32, 0)));
    a = ack(3);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Error, "SHA-256 mismatch");
}

TEST_F(RawSenderTest, AFullTableDropsTheStreamIdleLongest)
{
    for (std::uint32_t id = 1; id <= session_limits::kMaxInboundStreams; ++id)
        open(id, R"({"kind":1,"name":"many.bin","size":-1})");
    // Every stream but the first shows some life, so the first is the one idle longest.
    for (std::uint32_t id = 2; id <= session_limits::kMaxInboundStreams; ++id)
        ASSERT_TRUE(s->peer->send(FrameStreamData, id, Bytes { 1 }));
    // A part file exists from the open onwards, as stream 1 shows, which has had no data. The
    // count therefore tells that the table is full.
    ASSERT_TRUE(eventually([&] { return partFiles(dir.path()).size() == session_limits::kMaxInboundStreams; }));
    open(100, R"({"kind":1,"name":"new.bin","size":1})");
    // The evicted stream is told at once, by an acknowledgement it never asked for with a close.
    auto dropped = ack(1);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->OK);
    EXPECT_EQ(dropped->Error, "zelvipipe: too many open streams");
    {
        // The evicted stream ends unfinished here: reported as failed, with the same reason.
        std::lock_guard lock(rx.mu);
        ASSERT_EQ(rx.failures.size(), 1u);
        EXPECT_EQ(rx.failures[0].What, InboundFailure::Outcome::Failed);
        EXPECT_EQ(rx.failures[0].Name, "many.bin");
        EXPECT_EQ(rx.failures[0].Reason, "zelvipipe: too many open streams");
        EXPECT_EQ(rx.failures[0].Bytes, 0);
    }
    ASSERT_TRUE(s->peer->send(FrameStreamData, 100, Bytes { 7 }));
    // A close without a digest is accepted for a file, whose contents are then not verified.
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 100, Bytes {}));
    auto a = ack(100);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->OK) << a->Error;
    // One stream was evicted and stream 100 turned into a finished file, so one place fewer than
    // the maximum still has a part file.
    EXPECT_TRUE(eventually([&] { return partFiles(dir.path()).size() == session_limits::kMaxInboundStreams - 1; }));
    s->session->Close();
    // Not polled: the part files are gone by the time Close returns.
    EXPECT_TRUE(partFiles(dir.path()).empty()) << "closing the session deletes every part file";
    std::lock_guard lock(rx.mu);
    // One eviction plus the maximum less one cut off by Close adds up to the maximum. Stream 100
    // arrived and is not among them.
    ASSERT_EQ(rx.failures.size(), session_limits::kMaxInboundStreams) << "and reports each of them once";
    for (size_t i = 1; i < rx.failures.size(); ++i) {
        EXPECT_EQ(rx.failures[i].What, InboundFailure::Outcome::Aborted) << i;
        EXPECT_EQ(rx.failures[i].Bytes, 1) << i;
    }
}

TEST(StreamLimits, SessionsFromOneHostShareItsBound)
{
    // Two identities from one host, one bound: the newcomer takes the place of the stream idle
    // longest, whichever session holds it.
    TempDir dir;
    Receiver rx;
    sessionEnv env;
    env.limits = InboundLimits::create({ .streamsPerHost = 2 });
    auto first = sessionWithRawPeer(rx.callbacks(dir.path()), true, env);
    auto second = sessionWithRawPeer(rx.callbacks(dir.path()), true, env);
    const std::string meta = R"({"kind":1,"name":"f.bin","size":-1})";
    const Bytes metaBytes(meta.begin(), meta.end());
    ASSERT_TRUE(first->peer->send(FrameStreamOpen, 1, metaBytes));
    // The two connections are read independently of each other. Waiting here makes the first
    // session's stream the oldest for certain before the second session opens any.
    ASSERT_TRUE(eventually([&] { return partFiles(dir.path()).size() == 1; }));
    ASSERT_TRUE(second->peer->send(FrameStreamOpen, 1, metaBytes));
    ASSERT_TRUE(second->peer->send(FrameStreamOpen, 2, metaBytes));
    // The second session's second open is the host's third stream, so the stream of the first
    // session has to go, and the refusal arrives on that session's own connection.
    auto f = first->peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Type, FrameStreamAck);
    auto a = parseStreamAck(f->Payload);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Error, "zelvipipe: too many open streams");
    EXPECT_TRUE(eventually([&] { return partFiles(dir.path()).size() == 2; }));
    EXPECT_EQ(env.limits->streams("127.0.0.1"), 2u);
    {
        // Reported by the session that held it, though another session's stream pushed it out.
        std::lock_guard lock(rx.mu);
        ASSERT_EQ(rx.failures.size(), 1u);
        EXPECT_EQ(rx.failures[0].What, InboundFailure::Outcome::Failed);
        EXPECT_EQ(rx.failures[0].Reason, "zelvipipe: too many open streams");
    }
    second->session->Close();
    // The session's reader may still hold the stream it was opening when Close returns.
    EXPECT_TRUE(eventually([&] { return env.limits->streams() == 0; }))
        << env.limits->streams() << " streams: a session's streams give their share back when it ends";
}

TEST_F(RawSenderTest, ClipboardImageBytesInFlightAreBounded)
{
    // The declared sizes alone use up the budget: 33554432 twice is 67108864, after which an image
    // of a single byte is refused although no data has been sent.
    open(1, R"({"kind":2,"name":"a.png","size":33554432})");
    open(2, R"({"kind":2,"name":"b.png","size":33554432})");
    open(3, R"({"kind":2,"name":"c.png","size":1})");
    auto a = ack(3);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Error, "zelvipipe: too many clipboard images in flight");
    ASSERT_TRUE(s->peer->send(FrameStreamAbort, 1));
    // Needs no wait after the abort, since the session handles both frames in the order they were
    // sent.
    open(4, R"({"kind":2,"name":"d.png","size":1})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 4, Bytes { 7 }));
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 4, Bytes {}));
    a = ack(4);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->OK) << "an abort gives its budget back";
}

TEST_F(RawSenderTest, WhatDidNotArriveIsReportedWithItsOutcome)
{
    using enum InboundFailure::Outcome;
    const Digest twoBytes = sha256(Bytes { 5, 5 });
    open(1, "not json");
    open(2, R"({"kind":1,"name":"d.bin","size":3})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 2, Bytes { 1, 2, 3 }));
    // A well-formed digest of other data, so the close fails on the comparison and not on its
    // length.
    ASSERT_TRUE(s->peer->send(FrameStreamClose, 2, Bytes(twoBytes.begin(), twoBytes.end())));
    open(3, R"({"kind":1,"name":"gone.bin","size":-1})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 3, Bytes { 5, 5 }));
    ASSERT_TRUE(s->peer->send(FrameStreamAbort, 3));
    // All three must be settled before `accept` changes, because the flag is read when the session
    // gets to an open frame, which may be well after it was sent.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rx.mu);
        return rx.failures.size() == 3;
    }));
    rx.accept = false;
    open(4, R"({"kind":1,"name":"paused.txt","size":1})");
    // The refusal must likewise be in before `accept` is set back, or paused.txt could be let
    // through.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rx.mu);
        return rx.failures.size() == 4;
    }));
    rx.accept = true;
    open(5, R"({"kind":2,"name":"clipboard.png","size":10})");
    ASSERT_TRUE(s->peer->send(FrameStreamData, 5, Bytes { 1, 2, 3, 4 }));
    // The pong comes after the reader has taken in everything sent before the ping.
    ASSERT_TRUE(s->peer->send(FramePing, 0, Bytes(8, 0)));
    // The acknowledgements of the earlier streams are still unread on the connection, so they are
    // passed over along with the session's own pings.
    auto pong = s->peer->next(std::chrono::milliseconds(3000), { FramePing, FrameStreamAck });
    ASSERT_TRUE(pong && pong->Type == FramePong);
    s->session->Close(); // the image is still open

    struct Want {
        InboundFailure::Outcome what;
        std::string item, name, reason;
        std::int64_t bytes;
    };
    // The rows follow the order in which the frames were sent. The first has no name because its
    // metadata could not be parsed, while paused.txt was parsed and then refused.
    const Want want[] = {
        { Refused, "file", "", "invalid stream metadata", 0 },
        { Failed, "file", "d.bin", "zelvipipe: SHA-256 checksum mismatch", 3 },
        { Aborted, "file", "gone.bin", "the sender aborted the transfer", 2 },
        { Refused, "file", "paused.txt", "auto-receive paused", 0 },
        { Aborted, "image", "clipboard.png", "the link closed before the transfer ended", 4 },
    };
    std::lock_guard lock(rx.mu);
    // Must be fatal: the loop indexes both lists by the same number.
    ASSERT_EQ(rx.failures.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const auto& got = rx.failures[i];
        EXPECT_EQ(got.What, want[i].what) << i;
        EXPECT_EQ(got.Item, want[i].item) << i;
        EXPECT_EQ(got.Name, want[i].name) << i;
        EXPECT_EQ(got.Reason, want[i].reason) << i;
        EXPECT_EQ(got.Bytes, want[i].bytes) << i;
    }
    EXPECT_TRUE(partFiles(dir.path()).empty());
}

TEST(StreamFullDisk, OsErrorReachesTheSenderAndNoPartFileRemains)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    TempDir dir;
    ASSERT_EQ(::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k"), 0) << "mount tmpfs";
    // Declared after `dir`, so the file system is detached before the folder is removed, also when
    // an assertion ends the test early. MNT_DETACH lets that succeed even if a file in it is still
    // open.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount { dir.path() };
    Receiver rx;
    auto pair = sessionPair({}, rx.callbacks(dir.path()));
    // The mount holds 64 KiB, 65536 bytes, so 400'000 bytes must run out of space partway through.
    auto st = sendBytes(*pair->a, pattern(400'000), "big.bin", 400'000);
    ASSERT_FALSE(st);
    // The system's text arises on the receiving side and reaches the sender inside the refusal, so
    // it is searched for and not compared whole.
    EXPECT_NE(st.error().message().find("No space left on device"), std::string::npos) << st.error().message();
    EXPECT_TRUE(partFiles(dir.path()).empty());
    EXPECT_TRUE(regularFiles(dir.path()).empty());
}
