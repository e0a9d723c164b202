// What the X11 clipboard reader and owner both need of an X connection: connecting with an
// unmapped window of their own, and their atoms asked for together.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

struct xcb_connection_t;

namespace zelvi::shell {

struct XcbWindow {
    xcb_connection_t* connection { nullptr };
    std::uint32_t window { 0 };
};

// Connects to the display (the DISPLAY variable's when empty) and makes an input-only window
// with the event mask; a null connection when either fails.
XcbWindow connectWithWindow(const std::string& display, std::uint32_t eventMask);

// The atoms every use of the clipboard selection names.
struct ClipboardAtoms {
    std::uint32_t clipboard { 0 }, targets { 0 }, utf8 { 0 };
};

// Looks up the common atoms and each further name's atom in one round trip; false when one of
// them failed.
bool internAtoms(
    xcb_connection_t* c, ClipboardAtoms& common, std::initializer_list<std::pair<const char*, std::uint32_t*>> more);

} // namespace zelvi::shell
