// The clipboard image cache: feed entries refer to images by path, and clipboard images exist
// only as bytes, so before one is listed it is written to a file, into a cache folder that keeps
// the 20 newest files or, for received images when the user asked for it, into the receive
// folder. The cache also holds photos picked for sending on mobile platforms.
//
// Plain file operations, safe from any thread; two prunes at once may both try to remove a file,
// and the failed removal is ignored. The application object offers them with its own folders and
// clock (cacheBytes, storeClipboardImage).
#pragma once

#include "zelvipipe/bytes.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvi {

inline constexpr size_t kClipCacheKeep = 20;

// "<dataDir>/clip-cache", or "<tmpDir>/clip-cache" without a data folder ("/tmp" when tmpDir is
// empty as well), created 0755 with its parents. Empty when the folder is not a directory of this
// user's own: in a shared temporary folder another user could have put a link to some other
// folder there, whose files the pruning would then remove.
std::string clipCacheDir(const std::string& dataDir, const std::string& tmpDir);

// "clipboard-HHMMSS.png" with the local time of day of `now`.
std::string clipboardImageName(std::chrono::system_clock::time_point now);

// Writes `data` into `dir` as "<nanoseconds of now>-<last element of name>" (0644) and prunes the
// folder to kClipCacheKeep files; the file's path, or "" when it could not be written (nothing is
// pruned then, nothing is left behind). A name already taken in the same nanosecond moves on to
// the next one, so two writes never share a file.
std::string cacheBytes(
    const std::string& dir, std::string_view name, zelvipipe::ByteView data, std::chrono::system_clock::time_point now);

// Writes a received clipboard image into `folder` under clipboardImageName(now), or its first free
// collision name ("clipboard-093015 (1).png"); the path, or "" on any failure.
std::string saveClipboardImageTo(
    const std::string& folder, zelvipipe::ByteView png, std::chrono::system_clock::time_point now);

// Keeps the `keep` newest regular files of `dir` (by modification time) and removes the others;
// does nothing when the folder holds no more than `keep` entries of any kind.
void pruneClipCache(const std::string& dir, size_t keep);

} // namespace zelvi
