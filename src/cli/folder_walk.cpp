#include "folder_walk.h"

#include "zelvipipe/byte_source.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvi::cli {


namespace {

void addFile(OutgoingBatch& batch, const std::string& path, std::string name, const struct stat& st)
{
    zelvipipe::OutgoingFile f;
    f.MIME = zelvipipe::GuessMIME(name);
    f.Name = std::move(name);
    f.Size = static_cast<std::int64_t>(st.st_size);
    f.ModUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.Mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    f.Open = [path]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
        auto src = zelvipipe::FileSource::open(path);
        if (!src)
            return zelvipipe::fail(src.error());
        return std::unique_ptr<zelvipipe::ReadCloser>(std::move(*src));
    };
    batch.totalBytes += f.Size;
    batch.files.push_back(std::move(f));
    batch.localPaths.push_back(path);
}

// A file that cannot be opened is skipped now rather than failing the batch halfway.
void addReadable(OutgoingBatch& batch, const std::string& path, std::string name, const struct stat& st)
{
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        batch.skipped.emplace_back(path, std::strerror(errno));
    else
        addFile(batch, path, std::move(name), st);
}

// The entry names of a folder, sorted byte-wise; nothing (and the folder noted as skipped) when
// it cannot be read.
std::vector<std::string> sortedEntries(OutgoingBatch& batch, const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        batch.skipped.emplace_back(dir, std::strerror(errno));
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Depth first: a sub-folder is walked when its name comes up, before the names after it.
void walk(OutgoingBatch& batch, const std::string& dir, const std::string& namePrefix)
{
    for (const auto& entry : sortedEntries(batch, dir)) {
        const std::string path = dir + "/" + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            batch.skipped.emplace_back(path, std::strerror(errno));
        } else if (S_ISDIR(st.st_mode)) {
            walk(batch, path, namePrefix + entry + "/");
        } else if (S_ISREG(st.st_mode) && !entry.starts_with(".")) {
            addReadable(batch, path, namePrefix + entry, st);
        }
    }
}

// The name a folder or file given directly goes by: the last element of its absolute,
// normalised path, so that "." and "photos/" name the folder itself.
std::string baseName(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        p = path;
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.ends_with("/"))
        s.pop_back();
    auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

} // namespace

OutgoingBatch collectOutgoing(const std::vector<std::string>& paths)
{
    OutgoingBatch batch;
    for (const auto& given : paths) {
        struct stat st {};
        if (::stat(given.c_str(), &st) != 0) {
            batch.skipped.emplace_back(given, std::strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const std::string base = baseName(given);
            walk(batch, given, base.empty() || base == "/" ? std::string() : base + "/");
        } else if (S_ISREG(st.st_mode)) {
            addReadable(batch, given, baseName(given), st);
        } else {
            batch.skipped.emplace_back(given, "not a regular file or folder");
        }
    }
    return batch;
}

} // namespace zelvi::cli
