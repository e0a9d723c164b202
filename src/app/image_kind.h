// Which feed entries and file names count as images, for the image actions of the feed.
#pragma once

#include "app/feed_item.h"

#include <string_view>

namespace zelvi {

// True when the extension of the path's last component (from its last "."), in any letter case,
// is one of .png .jpg .jpeg .gif .bmp .webp .heic .heif.
bool isImagePath(std::string_view path);

// True for an entry of kind "image", or whose path or title names an image.
bool isImageFeedItem(const feedItem& item);

} // namespace zelvi
