#include "text.h"

#include <utf8proc.h>

namespace zelvipipe {

bool isUnicodeSpace(char32_t c)
{
    // The Unicode White_Space property.
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view s)
{
    // One forward pass: the kept range runs from the first to the end of the last non-space code
    // point. Invalid bytes count as non-space, so they are never trimmed away.
    size_t first = s.size();
    size_t lastEnd = 0;
    size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        size_t len = n > 0 ? static_cast<size_t>(n) : 1;
        if (n <= 0 || !isUnicodeSpace(static_cast<char32_t>(cp))) {
            if (first == s.size())
                first = i;
            lastEnd = i + len;
        }
        i += len;
    }
    if (first == s.size())
        return s.substr(0, 0);
    return s.substr(first, lastEnd - first);
}

std::string asciiLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace zelvipipe
