// One batch of files to several targets at once, each with the link's window of streams in
// flight. A file that can no longer be opened is skipped (named once, for the first target that
// finds it so) and that target goes on from the file after it; a failed stream (a refusal, a lost
// link, Ctrl-C) ends the batch for every target. A target's files are handed to the link a slice
// at a time, so that going on after a skipped file costs the files after it in that slice only,
// not a pass over the rest of the batch.
#pragma once

#include "folder_walk.h"

#include "zelvipipe/bus.h"
#include "zelvipipe/cancel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelvi::cli {

// At most this many files go to the link in one call, which then waits for their
// acknowledgements: the window of streams runs dry once per slice, so slices are large (a batch
// of a few thousand small files goes in one).
inline constexpr size_t kBatchSlice = 16384;

// Sends the files to the target as Bus::SendFilesReporting does.
using SendPass = std::function<zelvipipe::Status(const zelvipipe::CancelToken& token,
    const std::vector<zelvipipe::OutgoingFile>& files, const zelvipipe::Bus::SendReports& reports,
    const zelvipipe::NodeID& target)>;

// Called one at a time, from the sending threads.
struct BatchReports {
    // Bytes done over all targets, of the batch's size times the number of targets.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    std::function<void(const std::string& path, const std::string& reason)> skipped;
};

struct BatchOutcome {
    zelvipipe::Status status; // the failure that ended the batch, if one did
    size_t files { 0 }; // delivered to every target
    std::int64_t bytes { 0 }; // of those files, each counted once
    std::vector<std::pair<std::string, std::string>> skipped; // path, reason
};

BatchOutcome sendBatch(const zelvipipe::CancelToken& token, const OutgoingBatch& batch,
    const std::vector<zelvipipe::NodeID>& targets, const SendPass& pass, const BatchReports& reports,
    size_t slice = kBatchSlice);

} // namespace zelvi::cli
