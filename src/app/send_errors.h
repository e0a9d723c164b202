// The short message a person sees when a send fails. The link's errors are told apart by kind
// first; the few that only their wording names (a paused receiver, no session for the target)
// are recognised by it.
#pragma once

#include "locales/catalog_scope.h"
#include "zelvipipe/errors.h"

#include <optional>
#include <string>

namespace zelvi {

// "" without an error; else the catalog text of errCanceled, errTimeout, errPeerPaused, errNoPeer
// or errFailed.
std::string friendlySendError(const CatalogScope& scope, const std::optional<zelvipipe::Error>& error);

} // namespace zelvi
