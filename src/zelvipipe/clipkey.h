// Content keys of clipboard items: a key stays the same when an item's representation changes on
// the way between nodes (line endings, surrounding white space, a PNG re-encoded by a clipboard),
// so that the echo filter can recognise an item that comes back.
//
// A key is 64 lower-case hexadecimal digits, the SHA-256 digest of a domain prefix ("txt:",
// "imgpx:", "imgraw:", "files:") and the normalised content; "" means the item has no key.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvipipe {

// CR LF pairs become LF (a lone CR stays), Unicode white space at both ends is dropped; "" when
// nothing is left.
std::string CanonicalTextKey(std::string_view text);

// The key of a PNG's pixels (a sparse grid of alpha-premultiplied samples), or of the raw bytes when
// they do not decode as PNG; "" for empty input.
std::string CanonicalImageKey(ByteView image);

// The key of a list of files, in the given order: each regular file's size and its first and last
// 32768 bytes; paths that cannot be opened or are not regular files are skipped. "" when no file
// counted.
std::string CanonicalFilesKey(const std::vector<std::string>& paths);

// Images whose decoded size would be above these bounds are keyed as raw bytes without decoding:
// the decoder's time grows with the pixel count, its row buffers with the width.
inline constexpr std::uint32_t kImageKeyMaxWidth = 1u << 18;
inline constexpr std::uint64_t kImageKeyMaxPixels = std::uint64_t(1) << 28;

} // namespace zelvipipe
