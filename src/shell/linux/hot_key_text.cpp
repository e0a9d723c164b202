/*
 * Splits the text at each '+' and looks every lower-cased part up, first as a modifier, then as a
 * key. Modifiers add up in a mask, while the one key must come last.
 */
#include "shell/linux/hot_key_text.h"

#include "zelvipipe/text.h"

#include <array>
#include <string>
#include <utility>

namespace zelvi::shell {

namespace {

std::optional<std::uint16_t> modifierBit(const std::string& name)
{
    static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 8> kModifiers { { { "shift", 1 },
        { "ctrl", 4 }, { "control", 4 }, { "alt", 8 }, { "option", 8 }, { "super", 64 }, { "meta", 64 },
        { "cmd", 64 } } };
    for (const auto& [n, bit] : kModifiers)
        if (n == name)
            return bit;
    return std::nullopt;
}

std::optional<std::uint32_t> keySymbol(const std::string& name)
{
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
        return static_cast<std::uint32_t>(name[0]); // Latin-1 key symbols are their characters
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kNamed { { { "space", 0x20 },
        { "return", 0xff0d }, { "enter", 0xff0d }, { "tab", 0xff09 }, { "escape", 0xff1b }, { "esc", 0xff1b } } };
    for (const auto& [n, sym] : kNamed)
        if (n == name)
            return sym;
    if (name.size() >= 2 && name[0] == 'f') {
        int n = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            // Testing n before the next digit is added keeps it at 39 or less, so a long run of
            // digits cannot overflow: "f100" stops at its third digit because n is already 10.
            if (name[i] < '0' || name[i] > '9' || n > 3)
                return std::nullopt;
            n = n * 10 + (name[i] - '0');
        }
        // For example, "f12" gives 0xffbe + 11 = 0xffc9.
        if (n >= 1 && n <= 24)
            return 0xffbe + static_cast<std::uint32_t>(n - 1); // XK_F1 onwards
    }
    return std::nullopt;
}

} // namespace

std::optional<X11HotKey> parseHotKey(std::string_view text)
{
    X11HotKey key;
    bool haveKey = false;
    while (!text.empty()) {
        const size_t plus = text.find('+');
        const std::string part = zelvipipe::asciiLower(text.substr(0, plus));
        text = plus == std::string_view::npos ? std::string_view {} : text.substr(plus + 1);
        // haveKey rejects whatever follows the key, even a modifier as in "k+alt". The last test
        // rejects a trailing plus, since "k+" would otherwise pass as "k".
        if (part.empty() || haveKey || (plus != std::string_view::npos && text.empty()))
            return std::nullopt;
        if (auto bit = modifierBit(part)) {
            // "ctrl+shift+k" collects 4 | 1 = 5, and repeating a modifier changes nothing.
            key.modifiers |= *bit;
        } else if (auto sym = keySymbol(part)) {
            key.keysym = *sym;
            haveKey = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveKey)
        return std::nullopt;
    return key;
}

} // namespace zelvi::shell
