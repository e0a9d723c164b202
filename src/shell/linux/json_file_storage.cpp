/*
 * Keeps all values in a map and lets one writer thread copy it to disk. Two counters link the
 * sides: write raises written_, the writer moves saved_ up to the generation it took, and flush
 * waits for saved_ to catch up. One mutex guards the map and both counters, and one condition
 * variable wakes the writer and the flushing threads.
 */
#include "shell/linux/json_file_storage.h"

#include "zelvipipe/debug_log.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/thread_group.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvi::shell {

namespace {

constexpr const char* kTempPrefix = "storage.json.tmp-";

bool writeAll(int fd, const std::string& text)
{
    size_t off = 0;
    while (off < text.size()) {
        // write may take only part of the text, so the loop goes on from the offset reached.
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void removeStaleTemporaries(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kTempPrefix, std::strlen(kTempPrefix)) == 0)
            ::unlink((dir + "/" + e->d_name).c_str());
    }
    ::closedir(d);
}

} // namespace

JsonFileStorage::JsonFileStorage(std::string dir)
    : dir_(std::move(dir))
{
    // Without a directory no writer starts: write then refuses, and flush returns at once since
    // both counters stay 0.
    if (dir_.empty())
        return;
    removeStaleTemporaries(dir_);
    std::ifstream f(path(), std::ios::binary);
    if (f) {
        std::stringstream text;
        text << f.rdbuf();
        // With exceptions off, a syntax error yields a discarded value, which is_object also
        // rejects.
        auto j = nlohmann::json::parse(text.str(), nullptr, false);
        if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it)
                if (it.value().is_string())
                    values_[it.key()] = it.value().get<std::string>();
        } else {
            zelvipipe::debugLog("storage: ", path(), " is not a JSON object; starting empty");
        }
    }
    // Started last, because the stale files are removed and values_ is filled without the lock.
    writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
}

JsonFileStorage::~JsonFileStorage()
{
    if (writer_.joinable()) {
        writer_.request_stop();
        writer_.join(); // the loop saves what is pending before it ends
    }
}

std::optional<std::string> JsonFileStorage::read(const std::string& key) const
{
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool JsonFileStorage::write(const std::string& key, const std::string& value)
{
    if (dir_.empty())
        return false;
    {
        std::lock_guard lock(mu_);
        values_[key] = value;
        ++written_;
    }
    cv_.notify_all();
    return true;
}

void JsonFileStorage::flush()
{
    std::unique_lock lock(mu_);
    // Fixes the target now, so writes made by other threads during the wait do not prolong it.
    const std::uint64_t want = written_;
    cv_.wait(lock, [&] { return saved_ >= want || !writer_.joinable(); });
}

void JsonFileStorage::writerLoop(std::stop_token stop)
{
    zelvipipe::nameThisThread("zelvi-storage");
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, stop, [&] { return written_ != saved_; });
        if (written_ == saved_) // stopped with nothing pending
            return;
        // Number and copy are taken under one lock so that they match, and the lock is released
        // while saving so reads and writes need not wait for the disk. If generation 3 is being
        // saved while two writes arrive, written_ is 5 and the next round saves both at once.
        const std::uint64_t generation = written_;
        auto snapshot = values_;
        lock.unlock();
        save(snapshot);
        lock.lock();
        // Set even after a failed save, otherwise flush would hang and the loop would retry
        // without pause. The values go out again with the next write.
        saved_ = generation;
        cv_.notify_all();
    }
}

bool JsonFileStorage::save(const std::map<std::string, std::string>& snapshot)
{
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : snapshot)
        j[k] = v;
    std::string text;
    try {
        // Invalid UTF-8 is replaced instead of making dump throw.
        text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return false;
    }
    const std::string tmp = dir_ + "/" + kTempPrefix + zelvipipe::RandomHex(4);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        zelvipipe::debugLog("storage: create ", tmp, ": ", std::strerror(errno));
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path().c_str()) != 0) {
        zelvipipe::debugLog("storage: save ", path(), ": ", std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself is durable only once the directory is.
    if (int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace zelvi::shell
