// The doctor's look at the interfaces: which ones discovery uses and why each other one is left
// out, with a problem when none is left.
#pragma once

#include "diagnosis.h"
#include "netif.h"

#include <optional>
#include <vector>

namespace zelvipipe {

// Nothing for `selection` means the interface table could not be read.
std::vector<Finding> interfaceFindings(const std::optional<InterfaceSelection>& selection);

// "10.0.0.5/24", or the bare address when the mask is unknown.
std::string networkText(const InterfaceNetwork& n);

} // namespace zelvipipe
