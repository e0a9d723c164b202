/*
 * Makes text fit for one terminal line and measures and cuts it by columns. printable,
 * displayWidth and fitWidth all step through the bytes with decodeAt, so they agree on where a
 * character ends. Text should pass through printable before it is measured, because escapes take
 * more columns than the characters they replace.
 */
#include "terminal_text.h"

#include <cstdio>
#include <utf8proc.h>

namespace zelvi::cli {

namespace {

struct Decoded {
    // The defaults describe a bad byte: its length of 1 lets callers step over it and try again at
    // the next.
    std::int32_t cp { -1 }; // -1: not UTF-8
    size_t length { 1 };
};

Decoded decodeAt(std::string_view s, size_t i)
{
    std::int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0)
        return {};
    return { cp, static_cast<size_t>(n) };
}

void appendHex(std::string& out, const char* fmt, unsigned v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

} // namespace

std::string printable(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Decoded d = decodeAt(s, i);
        if (d.cp < 0) {
            // Without the cast a byte such as 0x85 could be negative and print as ffffff85.
            appendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        switch (d.cp) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        // Doubled, so that a backslash followed by n in the text differs from an escaped line
        // break.
        case '\\':
            out += "\\\\";
            break;
        default:
            if (d.cp < 0x20 || d.cp == 0x7f)
                appendHex(out, "\\x%02x", static_cast<unsigned>(d.cp));
            else if (d.cp >= 0x80 && d.cp < 0xa0)
                appendHex(out, "\\u%04x", static_cast<unsigned>(d.cp));
            else
                out.append(s.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

size_t displayWidth(std::string_view s)
{
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        const Decoded d = decodeAt(s, i);
        w += d.cp < 0 ? 1 : static_cast<size_t>(std::max(0, utf8proc_charwidth(d.cp)));
        i += d.length;
    }
    return w;
}

std::string fitWidth(std::string_view s, size_t columns)
{
    if (displayWidth(s) <= columns)
        return std::string(s);
    if (columns == 0)
        return {};
    std::string out;
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        const Decoded d = decodeAt(s, i);
        const size_t cw = d.cp < 0 ? 1 : static_cast<size_t>(std::max(0, utf8proc_charwidth(d.cp)));
        // columns is at least 1 here, so the subtraction cannot wrap. Three wide characters cut to
        // 4 columns keep one, as a second would reach 4 and leave no room; the result is 3 columns
        // wide.
        if (w + cw > columns - 1) // room for the ellipsis
            break;
        out.append(s.substr(i, d.length));
        w += cw;
        i += d.length;
    }
    return out + "\u2026";
}

} // namespace zelvi::cli
