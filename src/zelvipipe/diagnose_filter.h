// The doctor's look at the local packet filter: `nft -j list ruleset`, read for rules that drop
// discovery traffic on port 53319; a finding that it could not be checked when nftables is
// missing, not permitted or gives no readable answer.
#pragma once

#include "cancel.h"
#include "diagnosis.h"
#include "netif.h"
#include "run_program.h"

#include <vector>

namespace zelvipipe {

inline constexpr auto kNftLimit = std::chrono::seconds(3);
inline constexpr size_t kNftMaxOutput = 16u << 20;

// Runs nft (without a shell, within kNftLimit) and reads its answer.
std::vector<Finding> filterFindings(const std::vector<InterfaceNetwork>& nets, const CancelToken& token);

// The findings for one run of nft; `root` says whether it ran with the rights to read the rules.
std::vector<Finding> filterFindingsFrom(
    const Result<ProgramResult>& run, bool root, const std::vector<InterfaceNetwork>& nets);

} // namespace zelvipipe
