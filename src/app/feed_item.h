// One entry of the recent feed: a text, image or file that was sent or received. Stored as JSON
// under "feed_v2" with the keys noted beside the fields, in this order.
#pragma once

#include <cstdint>
#include <string>

namespace zelvi {

struct feedItem {
    std::string ID; // "id": 12 lower-case hex digits, the entry's key in the views
    std::string Kind; // "kind": "text", "image" or "file"
    std::string Direction; // "direction": "in" (received) or "out" (sent)
    std::string PeerAlias; // "peerAlias": the sender's alias, or the target label when sent
    std::string Title; // "title": the file's base name, a text's one-line preview, or a clipboard image title
    std::string Text; // "text", left out when empty: the whole text of a text entry
    std::string Path; // "path", left out when empty: the local file, if one is known
    std::int64_t Size { 0 }; // "size", left out when 0: bytes
    std::int64_t At { 0 }; // "at": when the entry was made, Unix seconds

    bool operator==(const feedItem&) const = default;
};

} // namespace zelvi
