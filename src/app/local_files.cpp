/*
 * Turns paths into a batch of named, sized files whose content is opened later. A regular file
 * goes straight to add; a folder goes to walk, which recurses and calls add for the files it
 * finds. Names and disk paths grow side by side on the way down: the name starts at the folder's
 * base name, the path at the folder as given. The false that walk returns on cancellation passes
 * up through the levels, and the partial batch is thrown away.
 */
#include "app/local_files.h"

#include "zelvipipe/byte_source.h"
#include "zelvipipe/filestore.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvi {

namespace {

using zelvipipe::OutgoingFile;

void add(LocalBatch& batch, const std::string& path, std::string name, const struct stat& st, bool clipboard)
{
    OutgoingFile f;
    // Guessed while name still holds the text; the next line moves it away.
    f.MIME = zelvipipe::GuessMIME(name);
    f.Name = std::move(name);
    f.Size = static_cast<std::int64_t>(st.st_size);
    f.ModUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.Clipboard = clipboard;
    // Nothing is opened here: the size is the one stat saw, and a file that cannot be opened shows
    // up only when Open is called.
    f.Open = openLocalFile(path);
    batch.files.push_back(std::move(f));
    batch.paths.push_back(path);
}

struct Entry {
    std::string name;
    unsigned char type { DT_UNKNOWN };
};

// The entries of an open folder (which this closes), in byte order; nothing when unreadable.
std::vector<Entry> sortedEntries(int dirFd)
{
    std::vector<Entry> out;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            out.push_back(Entry { std::string(n), e->d_type });
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

// Entries are looked at relative to their folder's descriptor, so a deep tree costs no long path
// lookups. Returns false when the token stopped the walk.
bool walk(LocalBatch& batch, int dirFd, const std::string& dir, const std::string& prefix,
    const zelvipipe::CancelToken& token)
{
    // The listing closes the descriptor it is given, so it gets a duplicate: dirFd is still needed
    // for fstatat and openat below, and stays the caller's to close.
    for (const Entry& e : sortedEntries(::dup(dirFd))) {
        if (token.done())
            return false;
        // The folder's type from readdir saves a stat for everything but folders and files.
        if (e.type != DT_UNKNOWN && e.type != DT_DIR && e.type != DT_REG)
            continue;
        // Saves the stat when readdir knows the type; for DT_UNKNOWN the name test after the stat
        // does the same.
        if (e.type == DT_REG && e.name.starts_with('.'))
            continue;
        struct stat st { };
        if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string path = dir + "/" + e.name;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW keeps a folder that was replaced by a link since the stat from leading
            // the walk elsewhere.
            const int sub = ::openat(dirFd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            const bool go = walk(batch, sub, path, prefix + e.name + "/", token);
            ::close(sub);
            if (!go)
                return false;
        } else if (S_ISREG(st.st_mode) && !e.name.starts_with('.')) {
            add(batch, path, prefix + e.name, st, false);
        }
    }
    return true;
}

// The name a path given directly goes by: the last element of its absolute, normalised form, so
// that "." and "photos/" name the folder itself.
std::string baseName(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        p = path;
    // With /home/u as the working folder, "photos/" becomes "/home/u/photos/" and gives "photos",
    // while "." becomes "/home/u/" and gives "u". The root has no name and gives an empty string.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.ends_with('/'))
        s.pop_back();
    return s == "/" ? std::string() : lastElement(s);
}

} // namespace

LocalBatch collectLocalFiles(const std::vector<std::string>& paths, bool clipboard, const zelvipipe::CancelToken& token)
{
    LocalBatch batch;
    for (const auto& given : paths) {
        struct stat st { };
        if (::stat(given.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            add(batch, given, baseName(given), st, clipboard);
        } else if (S_ISDIR(st.st_mode)) {
            const int fd = ::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const std::string base = baseName(given);
            const std::string dir
                = given.size() > 1 && given.ends_with('/') ? given.substr(0, given.size() - 1) : given;
            // For "photos" the prefix is "photos/", so beach.jpg in its folder 2024 is sent as
            // "photos/2024/beach.jpg".
            const bool go = walk(batch, fd, dir, base.empty() ? std::string() : base + "/", token);
            ::close(fd);
            if (!go)
                return {};
        }
    }
    // Covers a token that was done without a walk noticing, as when only regular files were given.
    if (token.done())
        return {};
    return batch;
}

std::function<zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>>()> openLocalFile(std::string path)
{
    return [path = std::move(path)]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
        auto src = zelvipipe::FileSource::open(path);
        if (!src)
            return std::unexpected(src.error());
        return std::unique_ptr<zelvipipe::ReadCloser>(std::move(*src));
    };
}

std::function<zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>>()> openBytes(zelvipipe::Bytes data)
{
    // Shared, so that copying the returned function or calling it again does not copy the bytes.
    auto shared = std::make_shared<const zelvipipe::Bytes>(std::move(data));
    return [shared]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
        return std::make_unique<zelvipipe::BytesSource>(shared);
    };
}

std::string lastElement(const std::string& name)
{
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace zelvi
