#include "app/clip_cache.h"

#include "zelvipipe/filestore.h"
#include "zelvipipe/fs_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelvi {

namespace fs = std::filesystem;

namespace {

// Creates `path` (it must not exist yet) with the data: 0 on success, else the errno of the
// failure, with nothing left behind.
int writeNewFile(const std::string& path, zelvipipe::ByteView data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(path.c_str());
    return err;
}

std::string_view lastElement(std::string_view name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

} // namespace

std::string clipCacheDir(const std::string& dataDir, const std::string& tmpDir)
{
    const std::string base = !dataDir.empty() ? dataDir : (!tmpDir.empty() ? tmpDir : "/tmp");
    const std::string dir = base + "/clip-cache";
    (void)zelvipipe::makeDirectories(dir, 0755);
    struct stat st { };
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return dir;
}

std::string clipboardImageName(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local {};
    ::localtime_r(&t, &local);
    char name[32];
    std::snprintf(name, sizeof name, "clipboard-%02d%02d%02d.png", local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

std::string cacheBytes(
    const std::string& dir, std::string_view name, zelvipipe::ByteView data, std::chrono::system_clock::time_point now)
{
    if (dir.empty())
        return {};
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::string suffix = "-";
    suffix += lastElement(name);
    for (long long step = 0; step < 1000; ++step) {
        const std::string path = dir + "/" + std::to_string(nanos + step) + suffix;
        const int err = writeNewFile(path, data);
        if (err == EEXIST)
            continue;
        if (err != 0)
            return {};
        pruneClipCache(dir, kClipCacheKeep);
        return path;
    }
    return {};
}

std::string saveClipboardImageTo(
    const std::string& folder, zelvipipe::ByteView png, std::chrono::system_clock::time_point now)
{
    const std::string name = clipboardImageName(now);
    // A file that takes the planned name between the plan and the write is never replaced: the
    // next plan finds another name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto planned = zelvipipe::PlanDestination(folder, name);
        if (!planned)
            return {};
        const int err = writeNewFile(planned->Path, png);
        if (err == 0)
            return planned->Path;
        if (err != EEXIST)
            return {};
    }
    return {};
}

void pruneClipCache(const std::string& dir, size_t keep)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec || entries.size() <= keep)
        return;
    struct Candidate {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Candidate> files;
    for (const auto& p : entries) {
        std::error_code e;
        if (!fs::is_regular_file(fs::symlink_status(p, e)) || e)
            continue;
        const auto modified = fs::last_write_time(p, e);
        if (!e)
            files.push_back(Candidate { p, modified });
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
    for (size_t i = keep; i < files.size(); ++i) {
        std::error_code e;
        fs::remove(files[i].path, e);
    }
}

} // namespace zelvi
