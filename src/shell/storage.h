// The persistent key-value storage of strings that keeps preferences and the feed across runs.
#pragma once

#include <optional>
#include <string>

namespace zelvi::shell {

class KeyValueStorage {
public:
    virtual ~KeyValueStorage() = default;
    // The stored text; nothing when the key does not exist.
    virtual std::optional<std::string> read(const std::string& key) const = 0;
    // Stores the text under the key; false when it could not be stored.
    virtual bool write(const std::string& key, const std::string& value) = 0;
};

} // namespace zelvi::shell
