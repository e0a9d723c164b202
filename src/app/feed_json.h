// The stored form of the feed under "feed_v2": a JSON array of entries, or null while the feed
// has never held one.
#pragma once

#include "app/feed_item.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvi {

// Nothing encodes as null.
std::string encodeFeed(const std::optional<std::vector<feedItem>>& feed);

// Nothing for null and for text that is not a JSON array. Entries that are not objects are
// skipped; a field of the wrong type stays empty.
std::optional<std::vector<feedItem>> decodeFeed(const std::string& text);

} // namespace zelvi
