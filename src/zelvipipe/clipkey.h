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

// Images above these bounds are keyed as raw bytes without decoding: decoding time grows with the
// pixel count (64 Mi pixels of 1-bit grey, the slowest kind, take about 1.7 s on a desktop, 8-bit
// colour a fifth of that), the decoder's row buffers with the width. An 8K screenshot has 32 Mi.
inline constexpr std::uint32_t kImageKeyMaxWidth = 1u << 18;
inline constexpr std::uint64_t kImageKeyMaxPixels = std::uint64_t(1) << 26;

} // namespace zelvipipe
