/*
 * Checks by table how paths and feed entries are recognised as images from their names and kind
 * alone; the paths are made up, so no file content is needed.
 */
#include "app/image_kind.h"

#include <gtest/gtest.h>

using namespace zelvi;

namespace {

TEST(IsImagePath, LooksAtTheLastComponentsExtension)
{
    // Letter case does not matter and only the last extension counts, so a.png.txt is no image. A
    // trailing slash leaves an empty last component, so /tmp/x.png/ fails.
    const std::pair<const char*, bool> cases[] = {
        { "photo.png", true },
        { "/home/me/Pictures/IMG_1.JPEG", true },
        { "a.jpg", true },
        { "a.gif", true },
        { "a.bmp", true },
        { "a.webp", true },
        { "a.HEIC", true },
        { "a.heif", true },
        { "a.pdf", false },
        { "a.png.txt", false },
        { "a.jpe", false },
        { "/home/me/my.photos/readme", false }, // the dot belongs to a directory
        { "/tmp/x.png/", false },
        { "noextension", false },
        { "photo.", false },
        { "", false },
    };
    for (auto [path, want] : cases)
        EXPECT_EQ(isImagePath(path), want) << path;
}

feedItem item(std::string kind, std::string title, std::string path)
{
    feedItem it;
    it.Kind = std::move(kind);
    it.Title = std::move(title);
    it.Path = std::move(path);
    return it;
}

TEST(IsImageFeedItem, TakesKindPathOrTitle)
{
    // One match among kind, path and title is enough: shot.JPG is found by its title, as the cache
    // path has no extension, and report by its path.
    const std::pair<feedItem, bool> cases[] = {
        { item("image", "", ""), true },
        { item("file", "report", "/d/shot.png"), true },
        { item("file", "shot.JPG", "/d/cache/3f2a"), true },
        { item("file", "notes.txt", "/d/notes.txt"), false },
        { item("text", "hello", ""), false },
    };
    for (const auto& [entry, want] : cases)
        EXPECT_EQ(isImageFeedItem(entry), want) << entry.Kind << " " << entry.Title;
}

} // namespace
