/*
 * Runs fileURLToPath over a table of inputs and compares each result with the path wanted, or with
 * nullopt where no path can be had.
 */
#include "app/file_url.h"

#include <gtest/gtest.h>

using namespace zelvi;

namespace {

TEST(FileURLToPath, DecodesFileURLsOnly)
{
    // Escapes are decoded to bytes, so %2F becomes a real slash, but %00 is refused: C file calls
    // would end the path at the NUL. A host is dropped, and a drive letter loses the slash before
    // it.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "file:///home/me/a.txt", "/home/me/a.txt" },
        { "file:///home/me/My%20File%C3%A4.txt", "/home/me/My File\u00E4.txt" }, { "file:///tmp/a%2Fb", "/tmp/a/b" },
        { "file:///tmp/%FF", "/tmp/\xFF" }, // a name that is not UTF-8 keeps its byte
        { "FILE:///tmp/x", "/tmp/x" }, { "File:///tmp/x", "/tmp/x" }, { "file:///D:/x", "D:/x" },
        { "file:///C:/Users/me/a%20b.png", "C:/Users/me/a b.png" }, { "file:///D:", "D:" },
        { "file://server/share/x", "/share/x" }, { "file:///a", "/a" }, { "file:///", "/" },
        { "file:relative/x", "relative/x" }, { "file:", std::nullopt }, { "file://server", std::nullopt },
        { "file:///tmp/a%00b", std::nullopt }, { "http://example.com/x.png", std::nullopt },
        { "content://media/external/images/1", std::nullopt }, { "/home/me/a.txt", std::nullopt }, { "", std::nullopt },
        { "file://[::1/x", std::nullopt }, // does not parse
    };
    for (const auto& [uri, want] : cases)
        EXPECT_EQ(fileURLToPath(uri), want) << uri;
}

} // namespace
