// Text from peers and the network as it may appear in a diagnostic line: control characters
// (escape sequences among them) are written as \xNN, so a peer cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zelvi {

inline std::string debugText(std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace zelvi
