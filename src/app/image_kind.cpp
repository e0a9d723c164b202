/*
 * Recognises images by name or kind without opening a file; isImageFeedItem tries the kind, then
 * runs path and title through isImagePath.
 */
#include "app/image_kind.h"

#include "zelvipipe/text.h"

#include <algorithm>
#include <array>

namespace zelvi {

bool isImagePath(std::string_view path)
{
    constexpr std::array<std::string_view, 8> kImageExtensions { ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp",
        ".heic", ".heif" };
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // In "photos.png/readme" the dot is at 6 and the slash at 10, so the file has no extension.
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos && slash > dot)
        return false; // the dot belongs to a directory name
    const std::string ext = zelvipipe::asciiLower(path.substr(dot));
    return std::ranges::find(kImageExtensions, ext) != kImageExtensions.end();
}

bool isImageFeedItem(const feedItem& item)
{
    return item.Kind == "image" || isImagePath(item.Path) || isImagePath(item.Title);
}

} // namespace zelvi
