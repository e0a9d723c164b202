// One batch to several targets on a made-up link that acknowledges each file in list order: files
// that cannot be opened are skipped once and every target goes on after them, a refusal ends the
// batch for all with its own error, and going on after many skipped files costs a slice each.
#include "batch_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

using namespace zelvi::cli;
using zelvipipe::NodeID;

namespace {

NodeID target(std::uint8_t n)
{
    NodeID id;
    id.bytes.fill(n);
    return id;
}

// A link to every target that takes the files in list order: each is opened, counted and
// acknowledged before the next; a target can refuse one by name. It stops at a cancelled token.
class FakeLink {
public:
    std::map<std::uint8_t, std::pair<std::string, std::string>> refusals; // target -> name, reason

    SendPass pass()
    {
        return [this](const zelvipipe::CancelToken& token, const std::vector<zelvipipe::OutgoingFile>& files,
                   const zelvipipe::Bus::SendReports& reports, const NodeID& to) -> zelvipipe::Status {
            handed_ += files.size();
            std::int64_t done = 0, total = 0;
            for (const auto& f : files)
                total += f.Size;
            for (size_t k = 0; k < files.size(); ++k) {
                if (auto e = token.err())
                    return zelvipipe::fail(*e);
                auto source = files[k].Open();
                if (!source)
                    return zelvipipe::fail(source.error());
                if (auto r = refusals.find(to.bytes[0]); r != refusals.end() && r->second.first == files[k].Name)
                    return zelvipipe::fail(r->second.second);
                {
                    std::lock_guard lock(mu_);
                    got_[to.bytes[0]].insert(files[k].Name);
                }
                done += files[k].Size;
                reports.progress(done, total);
                reports.delivered(k);
            }
            return {};
        };
    }
    std::set<std::string> got(std::uint8_t t) const
    {
        std::lock_guard lock(mu_);
        auto it = got_.find(t);
        return it == got_.end() ? std::set<std::string> {} : it->second;
    }
    // Files handed to the link over all calls.
    size_t handed() const { return handed_.load(); }

private:
    mutable std::mutex mu_;
    std::map<std::uint8_t, std::set<std::string>> got_;
    std::atomic<size_t> handed_ { 0 };
};

// How a file of the batch opens.
enum class Opens { Always, Never, AfterTheFirstTry };

// A batch of `count` files named f0, f1, ... of 10 + i bytes, at /src/fI.
OutgoingBatch batchOf(size_t count, const std::function<Opens(size_t)>& opens)
{
    OutgoingBatch b;
    for (size_t i = 0; i < count; ++i) {
        zelvipipe::OutgoingFile f;
        f.Name = "f" + std::to_string(i);
        f.Size = static_cast<std::int64_t>(10 + i);
        f.Open = [how = opens(i),
                     tries = std::make_shared<std::atomic<int>>(
                         0)]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
            const int n = tries->fetch_add(1);
            if (how == Opens::Never || (how == Opens::AfterTheFirstTry && n == 0))
                return zelvipipe::fail("open: Permission denied");
            return std::make_unique<zelvipipe::BytesSource>(std::make_shared<const zelvipipe::Bytes>());
        };
        b.totalBytes += f.Size;
        b.localPaths.push_back("/src/" + f.Name);
        b.files.push_back(std::move(f));
    }
    return b;
}

struct SendRun {
    BatchOutcome outcome;
    std::vector<std::string> notes;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

SendRun send(FakeLink& link, const OutgoingBatch& batch, size_t targets, size_t slice = kBatchSlice)
{
    std::vector<NodeID> ids;
    for (size_t t = 0; t < targets; ++t)
        ids.push_back(target(static_cast<std::uint8_t>(t + 1)));
    SendRun r;
    const BatchReports reports {
        [&](std::int64_t done, std::int64_t total) { r.progress.emplace_back(done, total); },
        [&](const std::string& path, const std::string& reason) { r.notes.push_back(path + ": " + reason); },
    };
    r.outcome = sendBatch(zelvipipe::CancelToken(), batch, ids, link.pass(), reports, slice);
    return r;
}

std::set<std::string> namesBut(size_t count, const std::set<size_t>& left)
{
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i)
        if (!left.contains(i))
            names.insert("f" + std::to_string(i));
    return names;
}

} // namespace

TEST(BatchSend, AFileThatCannotBeOpenedIsSkippedOnceAndEveryTargetGoesOnAfterIt)
{
    struct Case {
        const char* what;
        size_t targets;
        std::set<size_t> unopenable;
    };
    const Case cases[] = {
        { "one target, the middle file", 1, { 2 } },
        { "three targets, the middle file", 3, { 2 } },
        { "three targets, the first and the last file", 3, { 0, 4 } },
        { "two targets, two files in a row", 2, { 1, 2 } },
    };
    constexpr size_t kFiles = 5;
    // In one slice, and in slices of two, whose ends the skipped files fall on or beside.
    for (const Case& c : cases)
        for (const size_t slice : { kBatchSlice, size_t { 2 } }) {
            SCOPED_TRACE(std::string(c.what) + ", slices of " + std::to_string(slice));
            FakeLink link;
            const auto batch
                = batchOf(kFiles, [&](size_t i) { return c.unopenable.contains(i) ? Opens::Never : Opens::Always; });
            const SendRun r = send(link, batch, c.targets, slice);
            EXPECT_TRUE(r.outcome.status);
            EXPECT_EQ(r.outcome.files, kFiles - c.unopenable.size());
            std::int64_t bytes = 0;
            for (size_t i = 0; i < kFiles; ++i)
                if (!c.unopenable.contains(i))
                    bytes += batch.files[i].Size;
            EXPECT_EQ(r.outcome.bytes, bytes);
            for (size_t t = 1; t <= c.targets; ++t)
                EXPECT_EQ(link.got(static_cast<std::uint8_t>(t)), namesBut(kFiles, c.unopenable)) << "target " << t;
            // Each named once, whichever target found it.
            std::set<std::string> skipped;
            for (const auto& [path, reason] : r.outcome.skipped) {
                EXPECT_EQ(reason, "open: Permission denied");
                EXPECT_TRUE(skipped.insert(path).second) << path << " named twice";
            }
            std::set<std::string> want;
            for (size_t i : c.unopenable)
                want.insert("/src/f" + std::to_string(i));
            EXPECT_EQ(skipped, want);
            EXPECT_EQ(r.notes.size(), c.unopenable.size());
            // Progress rises to the size of the batch times the targets, skipped files counted as passed.
            ASSERT_FALSE(r.progress.empty());
            for (size_t k = 1; k < r.progress.size(); ++k)
                EXPECT_GE(r.progress[k].first, r.progress[k - 1].first);
            const std::int64_t total = batch.totalBytes * static_cast<std::int64_t>(c.targets);
            EXPECT_EQ(r.progress.back().second, total);
            if (!c.unopenable.contains(kFiles - 1)) {
                EXPECT_EQ(r.progress.back().first, total);
            }
        }
}

TEST(BatchSend, AFileThatOpensForSomeTargetsOnlyIsSkippedAndNotCountedAsDelivered)
{
    FakeLink link;
    const auto batch = batchOf(4, [](size_t i) { return i == 1 ? Opens::AfterTheFirstTry : Opens::Always; });
    const SendRun r = send(link, batch, 3);
    EXPECT_TRUE(r.outcome.status);
    EXPECT_EQ(r.outcome.files, 3u) << "f1 did not reach every target";
    ASSERT_EQ(r.outcome.skipped.size(), 1u);
    EXPECT_EQ(r.outcome.skipped[0].first, "/src/f1");
    // Targets that had not handed f1 to the link yet skip it too; those that had may have it.
    int withF1 = 0;
    for (std::uint8_t t = 1; t <= 3; ++t) {
        auto got = link.got(t);
        withF1 += got.erase("f1") ? 1 : 0;
        EXPECT_EQ(got, namesBut(4, { 1 })) << "target " << int(t);
    }
    EXPECT_LT(withF1, 3) << "the target whose open failed goes without it";
}

TEST(BatchSend, ARefusalEndsTheBatchForEveryTargetWithItsOwnError)
{
    FakeLink link;
    link.refusals[2] = { "f3", "zelvipipe: peer refused: not accepting files" };
    const auto batch = batchOf(6, [](size_t) { return Opens::Always; });
    const SendRun r = send(link, batch, 3);
    ASSERT_FALSE(r.outcome.status);
    EXPECT_EQ(r.outcome.status.error().message(), "zelvipipe: peer refused: not accepting files")
        << "the refusal, not the cancellation it caused elsewhere";
    EXPECT_EQ(link.got(2), namesBut(6, { 3, 4, 5 }));
    EXPECT_LE(r.outcome.files, 3u);
    EXPECT_TRUE(r.outcome.skipped.empty());
}

TEST(BatchSend, GoingOnAfterManySkippedFilesCostsASliceEach)
{
    // Every 100th file of 20000 cannot be opened: going on with all the rest each time would
    // hand the link about a hundred times the batch. Slices of 64 files show it on a small batch,
    // and slices that do not divide the batch show that none is lost at their ends.
    constexpr size_t kFiles = 20000, kStep = 100, kTargets = 2, kSlice = 64;
    FakeLink link;
    const auto batch = batchOf(kFiles, [](size_t i) { return i % kStep == kStep / 2 ? Opens::Never : Opens::Always; });
    const SendRun r = send(link, batch, kTargets, kSlice);
    constexpr size_t kSkipped = kFiles / kStep;
    EXPECT_TRUE(r.outcome.status);
    EXPECT_EQ(r.outcome.files, kFiles - kSkipped);
    EXPECT_EQ(r.outcome.skipped.size(), kSkipped);
    EXPECT_LE(link.handed(), kTargets * (kFiles + kSkipped * kSlice));
    for (std::uint8_t t = 1; t <= kTargets; ++t)
        EXPECT_EQ(link.got(t).size(), kFiles - kSkipped) << "target " << int(t);
}

TEST(BatchSend, AFileThatFailsToOpenAsTheBatchIsCancelledEndsItInsteadOfBeingSkipped)
{
    // Ctrl-C lands while f1 is being opened, and that open fails: the batch ends with a failure
    // and names nothing as skipped, on one target and on several.
    for (const size_t targets : { size_t { 1 }, size_t { 3 } }) {
        SCOPED_TRACE(std::to_string(targets) + " targets");
        const zelvipipe::CancelToken token = zelvipipe::CancelToken().child();
        auto batch = batchOf(3, [](size_t) { return Opens::Always; });
        batch.files[1].Open = [&token]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
            token.cancel();
            return zelvipipe::fail("open: Interrupted system call");
        };
        std::vector<NodeID> ids;
        for (size_t t = 0; t < targets; ++t)
            ids.push_back(target(static_cast<std::uint8_t>(t + 1)));
        std::vector<std::string> notes;
        const BatchReports reports { nullptr,
            [&](const std::string& path, const std::string&) { notes.push_back(path); } };
        FakeLink link;
        const BatchOutcome o = sendBatch(token, batch, ids, link.pass(), reports);
        EXPECT_FALSE(o.status);
        EXPECT_TRUE(o.skipped.empty());
        EXPECT_TRUE(notes.empty());
        EXPECT_LE(o.files, 1u) << "only f0, opened before the cancel, can have reached every target";
        for (size_t t = 1; t <= targets; ++t)
            EXPECT_FALSE(link.got(static_cast<std::uint8_t>(t)).contains("f2")) << "target " << t;
    }
}
