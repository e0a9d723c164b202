#include "batch_send.h"

#include "zelvipipe/thread_group.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace zelvi::cli {

namespace {

class BatchRun {
public:
    BatchRun(const zelvipipe::CancelToken& token, const OutgoingBatch& batch,
        const std::vector<zelvipipe::NodeID>& targets, const SendPass& pass, const BatchReports& reports, size_t slice)
        : token_(token.child())
        , batch_(batch)
        , targets_(targets)
        , pass_(pass)
        , reports_(reports)
        , slice_(std::max<size_t>(slice, 1))
        , deliveredTo_(batch.files.size(), 0)
        , skipped_(batch.files.size(), false)
        , progressOf_(targets.size(), 0)
    {
    }

    // The whole batch to target `t`, a slice at a time.
    void sendTo(size_t t);
    BatchOutcome outcome() const;

private:
    void progressed(size_t t, std::int64_t done);
    void skip(size_t i, const std::string& reason);
    void fail(zelvipipe::Error e);

    const zelvipipe::CancelToken token_; // cancelled by the first failure, for every target
    const OutgoingBatch& batch_;
    const std::vector<zelvipipe::NodeID>& targets_;
    const SendPass& pass_;
    const BatchReports& reports_;
    const size_t slice_;

    mutable std::mutex mu_; // guards the fields below, and is held while a report runs
    std::vector<size_t> deliveredTo_; // targets that acknowledged each file
    std::vector<bool> skipped_;
    std::vector<std::pair<std::string, std::string>> skipList_; // path, reason, as they were found
    std::vector<std::int64_t> progressOf_; // bytes done per target
    std::int64_t progressAll_ { 0 }; // their sum
    std::optional<zelvipipe::Error> failure_;
};

void BatchRun::sendTo(size_t t)
{
    const size_t count = batch_.files.size();
    std::int64_t passed = 0; // bytes of the files before `from`, skipped ones too
    // The file that could not be opened in the call under way, and why.
    std::optional<std::pair<size_t, zelvipipe::Error>> openFailure;
    for (size_t from = 0; from < count;) {
        const size_t end = std::min(count, from + slice_);
        std::vector<size_t> index; // of each file of the slice in the batch
        {
            std::lock_guard lock(mu_);
            for (size_t i = from; i < end; ++i)
                if (!skipped_[i])
                    index.push_back(i);
        }
        std::vector<zelvipipe::OutgoingFile> slice;
        slice.reserve(index.size());
        for (const size_t i : index) {
            zelvipipe::OutgoingFile f = batch_.files[i];
            f.Open = [open = f.Open, i, &openFailure]() {
                auto source = open();
                if (!source)
                    openFailure.emplace(i, source.error());
                return source;
            };
            slice.push_back(std::move(f));
        }
        size_t next = end;
        if (!slice.empty()) {
            openFailure.reset();
            size_t delivered = 0; // of the slice, which is acknowledged in list order
            const zelvipipe::Bus::SendReports reports {
                [&](std::int64_t done, std::int64_t) { progressed(t, passed + done); },
                [&](size_t k) {
                    {
                        std::lock_guard lock(mu_);
                        ++deliveredTo_[index[k]];
                    }
                    ++delivered;
                },
            };
            auto st = pass_(token_, slice, reports, targets_[t]);
            if (!st) {
                // The error is the open's only when every file before that one arrived.
                const bool openFailed
                    = openFailure && delivered < index.size() && index[delivered] == openFailure->first;
                if (!openFailed || token_.done()) {
                    fail(std::move(st.error()));
                    return;
                }
                skip(openFailure->first, openFailure->second.message());
                next = openFailure->first + 1;
            }
        }
        for (size_t i = from; i < next; ++i)
            passed += batch_.files[i].Size;
        // Files others skipped before this target handed them over count as passed too.
        progressed(t, passed);
        from = next;
    }
}

void BatchRun::progressed(size_t t, std::int64_t done)
{
    std::lock_guard lock(mu_);
    progressAll_ += done - progressOf_[t];
    progressOf_[t] = done;
    if (reports_.progress)
        reports_.progress(progressAll_, batch_.totalBytes * static_cast<std::int64_t>(targets_.size()));
}

void BatchRun::skip(size_t i, const std::string& reason)
{
    std::lock_guard lock(mu_);
    if (skipped_[i])
        return; // another target found it first
    skipped_[i] = true;
    skipList_.emplace_back(batch_.localPaths[i], reason);
    if (reports_.skipped)
        reports_.skipped(batch_.localPaths[i], reason);
}

void BatchRun::fail(zelvipipe::Error e)
{
    {
        std::lock_guard lock(mu_);
        if (failure_)
            return; // the others end because of the first
        failure_ = std::move(e);
    }
    token_.cancel();
}

BatchOutcome BatchRun::outcome() const
{
    std::lock_guard lock(mu_);
    BatchOutcome o;
    if (failure_)
        o.status = zelvipipe::fail(*failure_);
    for (size_t i = 0; i < deliveredTo_.size(); ++i)
        if (deliveredTo_[i] == targets_.size()) {
            ++o.files;
            o.bytes += batch_.files[i].Size;
        }
    o.skipped = skipList_;
    return o;
}

} // namespace

BatchOutcome sendBatch(const zelvipipe::CancelToken& token, const OutgoingBatch& batch,
    const std::vector<zelvipipe::NodeID>& targets, const SendPass& pass, const BatchReports& reports, size_t slice)
{
    BatchRun run(token, batch, targets, pass, reports, slice);
    if (targets.size() == 1) {
        run.sendTo(0);
    } else {
        zelvipipe::ThreadGroup threads;
        for (size_t t = 0; t < targets.size(); ++t)
            threads.spawn([&run, t] {
                zelvipipe::nameThisThread("zelvi-cli-send");
                run.sendTo(t);
            });
        threads.joinAll();
    }
    return run.outcome();
}

} // namespace zelvi::cli
