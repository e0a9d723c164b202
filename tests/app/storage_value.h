// The value version n of the storage crash test: large enough that a save takes a while, and
// self-describing, so that a torn or mixed value is recognised.
#pragma once

#include <optional>
#include <string>

namespace zelvi::testing {

inline std::string storageValue(int n)
{
    const std::string unit = "v" + std::to_string(n) + ":";
    std::string v = "{" + std::to_string(n) + "}";
    while (v.size() < 256 * 1024)
        v += unit;
    return v + "{end}";
}

// The version a value is, or nothing when it is no complete version.
inline std::optional<int> storageVersion(const std::string& v)
{
    if (!v.starts_with("{"))
        return std::nullopt;
    const int n = std::atoi(v.c_str() + 1);
    if (n <= 0 || storageValue(n) != v)
        return std::nullopt;
    return n;
}

} // namespace zelvi::testing
