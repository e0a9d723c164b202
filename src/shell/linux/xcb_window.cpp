/*
 * Prepares an X connection for clipboard work. connectWithWindow picks the screen and creates a
 * window on its root; internAtoms then looks up atoms over that connection, sending all requests
 * before it reads a reply. The caller owns the connection and disconnects it, also when
 * internAtoms returns false.
 */
#include "shell/linux/xcb_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelvi::shell {

XcbWindow connectWithWindow(const std::string& display, std::uint32_t eventMask)
{
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNo);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A display of ":0.1" gives screenNo 1, so one step; rem drops to 0 when there is no such
    // screen.
    for (int i = 0; !xcb_connection_has_error(c) && i < screenNo && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (xcb_connection_has_error(c) || it.rem <= 0) {
        xcb_disconnect(c);
        return {};
    }
    const xcb_window_t window = xcb_generate_id(c);
    // X requires depth and border width 0 for an input-only window.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, eventMask ? XCB_CW_EVENT_MASK : 0, eventMask ? &eventMask : nullptr);
    return { c, window };
}

bool internAtoms(
    xcb_connection_t* c, ClipboardAtoms& common, std::initializer_list<std::pair<const char*, std::uint32_t*>> more)
{
    std::vector<std::pair<const char*, std::uint32_t*>> atoms {
        { "CLIPBOARD", &common.clipboard },
        { "TARGETS", &common.targets },
        { "UTF8_STRING", &common.utf8 },
    };
    atoms.insert(atoms.end(), more.begin(), more.end());
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& [name, out] : atoms)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    bool ok = true;
    size_t i = 0;
    for (const auto& [name, out] : atoms) {
        auto* r = xcb_intern_atom_reply(c, cookies[i++], nullptr);
        if (r)
            *out = r->atom;
        // Later replies are still read after a failure, so that each is freed.
        ok = ok && r;
        std::free(r);
    }
    return ok;
}

} // namespace zelvi::shell
