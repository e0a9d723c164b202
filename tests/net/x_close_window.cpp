// Closes a window the way a window manager's close button does: a WM_DELETE_WINDOW message to
// its client. Usage: x_close_window WINDOW-ID (decimal or 0x hexadecimal), on $DISPLAY.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Interns the name, creating the atom if the server lacks it (only_if_exists is 0). A failed
// request gives XCB_ATOM_NONE; the reply is malloc'd by xcb and freed here.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t { XCB_ATOM_NONE };
    std::free(reply);
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_close_window WINDOW-ID\n");
        return 2;
    }
    // Base 0 lets the prefix decide: "0x1f" and "31" name the same window.
    const auto window = static_cast<xcb_window_t>(std::stoul(argv[1], nullptr, 0));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x_close_window: cannot open the display\n");
        return 1;
    }
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server sends the event to the client that created the window.
    // The checked form waits for the server's verdict before the connection is closed.
    auto* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    xcb_disconnect(c);
    if (error) {
        std::fprintf(stderr, "x_close_window: the display refused the message (error %d)\n", error->error_code);
        std::free(error);
        return 1;
    }
    return 0;
}
