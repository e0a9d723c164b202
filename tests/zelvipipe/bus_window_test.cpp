// File batches with several streams in flight on one session: the order in which files are
// opened, acknowledged and reported, what the first failure does to the streams behind it, and
// the threads a receiver needs for many files.
#include "bus_fixture.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zelvitest;
using zelvipipe::testing::readWholeFile;
using namespace std::chrono;

namespace {

bool linked(const TestBus& a, const TestBus& b)
{
    return a.bus->PeerCount() == 1 && b.bus->PeerCount() == 1;
}

std::string numbered(size_t i)
{
    return "f" + std::to_string(100 + i) + ".bin";
}

std::string contentOf(size_t i, size_t size)
{
    std::string s(size, '\0');
    for (size_t k = 0; k < size; ++k)
        s[k] = static_cast<char>('a' + (i * 7 + k) % 26);
    return s;
}

// Files below `dir` whose name marks them as part files.
size_t partFiles(const std::string& dir)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(".part.") != std::string::npos)
            ++n;
    return n;
}

// A source that gives a few bytes and then fails, as a file that cannot be read to its end.
class FailingSource final : public ReadCloser {
public:
    Result<size_t> read(std::span<std::uint8_t> buf) override
    {
        if (given_)
            return fail("read broken.bin: Input/output error");
        given_ = true;
        buf[0] = 'x';
        return size_t { 1 };
    }
    void close() override { }

private:
    bool given_ { false };
};

// What one batch did on the sending side, in the order it happened.
struct BatchLog {
    std::mutex mu;
    std::vector<std::string> events; // "open N", "delivered N"
    std::vector<size_t> opened;
    std::vector<size_t> delivered;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    void note(const std::string& what, size_t i, std::vector<size_t>& into)
    {
        std::lock_guard lock(mu);
        events.push_back(what + " " + std::to_string(i));
        into.push_back(i);
    }
    ptrdiff_t at(const std::string& event)
    {
        std::lock_guard lock(mu);
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : it - events.begin();
    }
};

// The files of `files` with their opens noted in `log`.
std::vector<OutgoingFile> watched(std::vector<OutgoingFile> files, BatchLog& log)
{
    for (size_t i = 0; i < files.size(); ++i)
        files[i].Open = [open = files[i].Open, i, &log] {
            log.note("open", i, log.opened);
            return open();
        };
    return files;
}

Bus::SendReports reportsTo(BatchLog& log)
{
    return Bus::SendReports {
        [&log](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(log.mu);
            log.progress.emplace_back(done, total);
        },
        [&log](size_t i) { log.note("delivered", i, log.delivered); },
    };
}

std::vector<size_t> upTo(size_t n)
{
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

} // namespace

TEST(BusWindow, BatchIsOpenedAcknowledgedAndReportedInListOrder)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));

    // Empty, small and multi-chunk files, more of them than the window holds.
    constexpr size_t kFiles = 3 * bus_limits::kStreamWindow + 5;
    std::vector<OutgoingFile> files;
    std::int64_t total = 0;
    for (size_t i = 0; i < kFiles; ++i) {
        const size_t size = i % 5 == 0 ? 0 : i % 7 == 0 ? 3 * session_limits::kChunkSize + 11 : 100 + i;
        files.push_back(memoryFile(numbered(i), contentOf(i, size)));
        total += static_cast<std::int64_t>(size);
    }
    BatchLog log;
    auto st = a->bus->SendFilesReporting({}, watched(files, log), reportsTo(log), {});
    ASSERT_TRUE(st) << st.error().message();

    EXPECT_EQ(log.opened, upTo(kFiles));
    EXPECT_EQ(log.delivered, upTo(kFiles));
    // Streams are in flight together: the files the window holds are all opened before the
    // first acknowledgement is reported.
    EXPECT_LT(log.at("open " + std::to_string(bus_limits::kStreamWindow - 1)), log.at("delivered 0"));
    ASSERT_FALSE(log.progress.empty());
    for (size_t k = 1; k < log.progress.size(); ++k)
        EXPECT_LE(log.progress[k - 1].first, log.progress[k].first) << "progress went back at call " << k;
    EXPECT_EQ(log.progress.back(), std::make_pair(total, total));

    // The sender's per-file reports and the receiver's come in list order.
    std::vector<std::string> doneOut;
    for (const auto& p : a->probe->copy(a->probe->progress))
        if (p.Direction == "out" && p.Done)
            doneOut.push_back(p.FileName);
    std::vector<std::string> nonEmpty;
    for (size_t i = 0; i < kFiles; ++i)
        if (files[i].Size > 0)
            nonEmpty.push_back(numbered(i));
    EXPECT_EQ(doneOut, nonEmpty);
    ASSERT_TRUE(eventually([&] { return b->probe->copy(b->probe->files).size() == kFiles; }));
    auto received = b->probe->copy(b->probe->files);
    for (size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(received[i].Name, numbered(i));
        EXPECT_EQ(readWholeFile(b->receiveDir.file(numbered(i))), contentOf(i, static_cast<size_t>(files[i].Size)));
    }
}

TEST(BusWindow, FirstFailureStopsTheBatchAndAbortsTheStreamsBehindIt)
{
    constexpr size_t kFiles = 4 * bus_limits::kStreamWindow;
    constexpr size_t kBad = 3;
    struct Case {
        const char* name;
        std::function<void(OutgoingFile&)> spoil;
        const char* error;
        bool behindMayBeOpened; // the failure shows only with the receiver's answer
    };
    const std::vector<Case> cases {
        { "declared larger than its content: refused by the receiver at its close",
            [](OutgoingFile& f) { f.Size += 5; }, "zelvipipe: peer rejected stream: zelvipipe: truncated stream",
            true },
        { "source fails while read",
            [](OutgoingFile& f) {
                f.Open = []() -> Result<std::unique_ptr<ReadCloser>> { return std::make_unique<FailingSource>(); };
            },
            "read broken.bin: Input/output error", false },
        { "source cannot be opened",
            [](OutgoingFile& f) {
                f.Open = []() -> Result<std::unique_ptr<ReadCloser>> {
                    return fail("open broken.bin: Permission denied");
                };
            },
            "open broken.bin: Permission denied", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = startTestBus();
        auto b = startTestBus();
        a->connectTo(*b);
        ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));
        std::vector<OutgoingFile> files;
        for (size_t i = 0; i < kFiles; ++i)
            files.push_back(memoryFile(numbered(i), contentOf(i, 2000 + i)));
        c.spoil(files[kBad]);
        BatchLog log;
        auto st = a->bus->SendFilesReporting({}, watched(files, log), reportsTo(log), {});
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();

        // Every file before the failing one was delivered and acknowledged, in order; none after.
        EXPECT_EQ(log.delivered, upTo(kBad));
        for (size_t i = 0; i < kBad; ++i)
            EXPECT_EQ(readWholeFile(b->receiveDir.file(numbered(i))), contentOf(i, 2000 + i));
        // Opened in list order, never past what the window held when the failure came.
        ASSERT_GE(log.opened.size(), kBad + 1);
        EXPECT_EQ(log.opened, upTo(log.opened.size()));
        if (c.behindMayBeOpened)
            EXPECT_LE(log.opened.size(), kBad + bus_limits::kStreamWindow);
        else
            EXPECT_EQ(log.opened.size(), kBad + 1);
        // The streams behind it were aborted or (already closed) stored; none is left open.
        EXPECT_TRUE(eventually([&] { return partFiles(b->receiveDir.path()) == 0; }));
        EXPECT_FALSE(std::filesystem::exists(b->receiveDir.file(numbered(kBad))));
        for (size_t i = log.opened.size(); i < kFiles; ++i)
            EXPECT_FALSE(std::filesystem::exists(b->receiveDir.file(numbered(i)))) << numbered(i);
    }
}

TEST(BusWindow, ReceiverThreadsStayBoundedForManyFiles)
{
    auto a = startTestBus();
    auto b = startTestBus();
    a->connectTo(*b);
    ASSERT_TRUE(eventually([&] { return linked(*a, *b); }));

    auto threadsNow = [] {
        std::ifstream f("/proc/self/status");
        std::string key;
        long n = -1;
        while (f >> key)
            if (key == "Threads:" && f >> n)
                break;
        return n;
    };
    std::atomic<bool> stop { false };
    std::atomic<long> most { 0 };
    std::thread sampler([&] {
        while (!stop.load()) {
            most.store(std::max(most.load(), threadsNow()));
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    std::this_thread::sleep_for(milliseconds(20));
    const long before = most.load();
    ASSERT_GT(before, 0);

    constexpr size_t kFiles = 600;
    std::vector<OutgoingFile> files;
    for (size_t i = 0; i < kFiles; ++i)
        files.push_back(memoryFile("many/" + numbered(i), contentOf(i, 1024)));
    auto st = a->bus->SendFiles({}, files, nullptr, {});
    stop.store(true);
    sampler.join();
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(eventually([&] { return b->probe->copy(b->probe->files).size() == kFiles; }));

    // The receiver's pools (part writers, committers) and its folder flusher, whatever the
    // number of files; the sender adds none.
    const long bound = static_cast<long>(bus_limits::kPartWriterThreads + bus_limits::kCommitThreads + 1);
    EXPECT_LE(most.load() - before, bound) << "threads went from " << before << " to " << most.load();
}
