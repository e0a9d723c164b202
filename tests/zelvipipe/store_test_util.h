// Helpers for the receive store's tests: storing through the whole path and looking at what
// ended up on disk.
#pragma once

#include "zelvipipe/filestore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelvipipe::testing {

// Plans, writes and commits `content` under `name` the way a receiving stream does. Returns the
// relative name the file was stored under, or the error text prefixed with "error: ".
inline std::string storeFile(const std::string& folder, std::string_view name, std::string_view content)
{
    auto plan = PlanDestination(folder, name);
    if (!plan)
        return "error: " + plan.error().message();
    auto w = openPartWriter(plan->Path, static_cast<std::int64_t>(content.size()));
    if (!w)
        return "error: " + w.error().message();
    if (auto st = (*w)->WriteChunk(asBytes(content)); !st)
        return "error: " + st.error().message();
    Digest d = sha256(asBytes(content));
    auto path = (*w)->Commit(d);
    if (!path)
        return "error: " + path.error().message();
    return committedRelative(plan->Relative, *path);
}

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

inline void writeWholeFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Every entry below `folder` (files, folders, links), relative and sorted.
inline std::vector<std::string> listTree(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(it->path().lexically_relative(folder).string()); // links not resolved
    std::sort(out.begin(), out.end());
    return out;
}

// True when `path`, with every symbolic link resolved, lies strictly inside `folder`.
inline bool resolvesInside(const std::string& path, const std::string& folder)
{
    auto real = std::filesystem::weakly_canonical(path).string();
    auto root = std::filesystem::canonical(folder).string() + "/";
    return real.starts_with(root) && real.size() > root.size();
}

} // namespace zelvipipe::testing
