/*
 * Serialises the value first, then escapes the finished text in a single pass that copies all
 * other bytes unchanged.
 */
#include "app/json_text.h"

namespace zelvi {

std::optional<std::string> storedJSON(const nlohmann::ordered_json& value)
{
    std::string text;
    try {
        text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Invalid UTF-8 does not end here, since the replace handler deals with it inside dump.
        return std::nullopt;
    }
    // Outside strings JSON has none of these characters, so every one found is inside a string.
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80'
            && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // The separators take three UTF-8 bytes; this skips two and the loop's own step the
            // third.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace zelvi
