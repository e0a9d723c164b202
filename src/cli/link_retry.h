// Sending that survives the one link change that is part of normal operation. When two nodes dial
// each other at the same moment, both keep the link dialled by the node with the smaller NodeID
// and close the other one, a few milliseconds to a second after the first link came up: a file
// or a text sent on the closed link in that time is lost, and for a moment the peer may have no
// link at all on this side. Here each file goes to each target on its own, and one whose young
// link went away is sent again on the link that replaced it; a text is pushed again when its
// link was replaced shortly after. Any other failure ends the batch as SendFiles would.
#pragma once

#include "zelvipipe/bus.h"

#include <chrono>
#include <functional>
#include <vector>

namespace zelvi::cli {

inline constexpr int kMaxResends = 3;
// A duplicate dial (2 s connect limit, then the link set-up) can only replace a link this young.
inline constexpr auto kYoungLink = std::chrono::seconds(5);
// How long a replacement link may take to come up on this side after the peer dropped the first.
inline constexpr auto kRelinkGrace = std::chrono::seconds(1);
// A duplicate link, when there is one, comes up this soon after the first; a link younger than
// this is left to settle before the first file or text goes out on it. Sending again on the
// replacement covers what comes later, at the price of a copy when the lost link had in fact
// delivered the file.
inline constexpr auto kSettle = std::chrono::milliseconds(300);
// How long a pushed text is watched for its link being replaced; also lets the writer send it
// before the node stops.
inline constexpr auto kTextLinger = std::chrono::milliseconds(250);

using BatchProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Every file to each target in turn, in order, the first failure ending the batch; progress over
// the whole batch.
zelvipipe::Status sendBatch(zelvipipe::Bus& bus, const zelvipipe::CancelToken& token,
                            const std::vector<zelvipipe::OutgoingFile>& files,
                            const std::vector<zelvipipe::NodeID>& targets, const BatchProgress& progress);

// The text to each target; the first failure is returned after every target was served.
zelvipipe::Status pushText(zelvipipe::Bus& bus, const zelvipipe::CancelToken& token, const std::string& text,
                           const std::vector<zelvipipe::NodeID>& targets);

} // namespace zelvi::cli
