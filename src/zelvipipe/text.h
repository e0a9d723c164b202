// Small text helpers used across the peer link.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace zelvipipe {

namespace detail {
inline void appendPiece(std::string& out, std::string_view s) { out.append(s); }
inline void appendPiece(std::string& out, char c) { out.push_back(c); }
template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void appendPiece(std::string& out, T v)
{
    out += std::to_string(v);
}
} // namespace detail

// Joins strings, characters and integers into one text: concat("port ", 53319) == "port 53319".
template <typename... Parts>
std::string concat(const Parts&... parts)
{
    std::string out;
    (detail::appendPiece(out, parts), ...);
    return out;
}

// True for the code points of the Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trimSpace(std::string_view s);

// Lower-cases ASCII letters only.
std::string asciiLower(std::string_view s);

} // namespace zelvipipe
