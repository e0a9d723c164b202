// The application's outgoing file batches: one batch at a time on a thread of its own (a new
// batch cancels the one before), the progress record the views show while files move in either
// direction, cancellation from the progress bar, the feed entries and toasts of a finished batch,
// and the shared files that wait for a peer. Owned by the application object; everything but the
// batch threads runs on the UI thread.
#pragma once

#include "app/active_progress.h"
#include "app/transfer_rate.h"

#include "zelvipipe/bus.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvi {

class ZelviApp;

class Sender {
public:
    static constexpr auto kBatchDeadline = std::chrono::seconds(3600);

    explicit Sender(ZelviApp& app);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // sendOutgoingFilesWithPaths: paths[i], where present, is the local file behind files[i],
    // for the feed.
    void startBatch(std::vector<zelvipipe::OutgoingFile> files, std::vector<std::string> paths);
    // cancelTransfer: also clears a receiving transfer's progress.
    void cancel();
    // The progress update, for every TransferProgress the link reports.
    void onProgress(const zelvipipe::TransferProgress& tp);

    // Shared files that came before a peer or the link.
    void addPending(std::vector<zelvipipe::OutgoingFile> files);
    std::vector<zelvipipe::OutgoingFile> takePending();

private:
    struct Batch;
    struct Finished;
    void complete(const std::shared_ptr<Batch>& batch, Finished result);
    void show(activeProgress record, std::int64_t done, std::int64_t total);

    ZelviApp& app_;

    std::mutex transferMu_; // transferCancel_
    std::shared_ptr<Batch> transferCancel_; // the running batch, or none
    std::mutex pendingMu_; // pendingFiles_
    std::vector<zelvipipe::OutgoingFile> pendingFiles_;

    // UI thread only.
    std::shared_ptr<Batch> shown_; // the latest batch, until it ends or is cancelled
    std::string lastFileName_; // the whole name of the file the current record shows
    std::string rateKey_; // whose bytes rate_ counts
    TransferRate rate_;
};

} // namespace zelvi
