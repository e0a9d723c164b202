// Key-value storage as one JSON object in a file ("storage.json" in the data directory). Reads
// come from memory; each write updates memory at once and is saved by a writer thread, which
// writes the whole object to a temporary file beside it, flushes it to disk and renames it over
// the old one, so a crash at any moment leaves either the previous or the new content, never a
// mix. Writes that pile up while one is saved are saved together. The destructor saves what is
// pending and joins the writer.
#pragma once

#include "shell/storage.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zelvi::shell {

class JsonFileStorage final : public KeyValueStorage {
public:
    static constexpr const char* kFileName = "storage.json";

    // Loads dir/storage.json (a missing or unreadable file is an empty storage) and removes
    // temporary files a crash left behind.
    explicit JsonFileStorage(std::string dir);
    JsonFileStorage(const JsonFileStorage&) = delete;
    JsonFileStorage& operator=(const JsonFileStorage&) = delete;
    ~JsonFileStorage() override;

    std::optional<std::string> read(const std::string& key) const override;
    // False only when the storage has no directory; a failing save is not reported.
    bool write(const std::string& key, const std::string& value) override;

    // Waits until everything written so far has been saved (or failed to save).
    void flush();
    std::string path() const { return dir_ + "/" + kFileName; }

private:
    void writerLoop(std::stop_token stop);
    bool save(const std::map<std::string, std::string>& snapshot);

    const std::string dir_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::map<std::string, std::string> values_;
    std::uint64_t written_ { 0 }; // generation of values_
    std::uint64_t saved_ { 0 }; // generation last handed to the disk
    std::jthread writer_;
};

} // namespace zelvi::shell
