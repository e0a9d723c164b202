// The text form of a hot key, "alt+space" or "ctrl+shift+k", as X11 sees it: a modifier mask
// and a key symbol. Modifier and key names are case-insensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvi::shell {

struct X11HotKey {
    std::uint16_t modifiers { 0 }; // X11 modifier bits: Shift 1, Control 4, Mod1 (Alt) 8, Mod4 (Super) 64
    std::uint32_t keysym { 0 };
    bool operator==(const X11HotKey&) const = default;
};

// Nothing for an unknown name, a missing key or a second key.
std::optional<X11HotKey> parseHotKey(std::string_view text);

} // namespace zelvi::shell
