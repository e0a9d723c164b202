/*
 * Turns a hot key text into key grabs on the X root window and emits activated() when the key goes
 * down. The constructor does the whole setup: it parses, finds keycodes, grabs, and only then
 * installs the event filter, so an object that failed midway stays with grabbed_ false. Qt then
 * hands events to nativeEventFilter, which matches them against the root, modifiers and keycodes
 * that were grabbed.
 */
#include "shell/linux/xcb_hot_key.h"

#include "zelvipipe/debug_log.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace zelvi::shell {

namespace {

// Caps Lock and Num Lock (Mod2 on every common layout) change a key's state but not its meaning.
constexpr std::uint16_t kLockModifiers[] = { 0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 };
// Cleared from an event's state before comparing: Mod1 with Caps Lock is 0x08 | 0x02 = 0x0A, and
// without these bits 0x08 again.
constexpr std::uint16_t kIgnored = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

// Borrowed from Qt, so not to be disconnected here; null when Qt runs on another platform.
xcb_connection_t* x11Connection()
{
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui)
        return nullptr;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

XcbHotKey::XcbHotKey(const std::string& text, QObject* parent)
    : GlobalHotKey(parent)
{
    xcb_connection_t* c = x11Connection();
    const auto parsed = parseHotKey(text);
    if (!c || !parsed)
        return;
    key_ = *parsed;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
    if (!symbols)
        return;
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(symbols.get(), key_.keysym), &std::free);
    for (const xcb_keycode_t* k = codes.get(); k && *k != XCB_NO_SYMBOL; ++k)
        keycodes_.push_back(*k);

    // Every grab is sent before any answer is awaited: one round trip to the server, not one a grab.
    std::vector<xcb_void_cookie_t> grabs;
    for (const std::uint8_t code : keycodes_)
        for (const std::uint16_t locks : kLockModifiers)
            grabs.push_back(xcb_grab_key_checked(c, 1, root_, static_cast<std::uint16_t>(key_.modifiers | locks), code,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // Without a keycode no grab is sent and no error can come back, so this counts as refused from
    // the start.
    bool refused = keycodes_.empty();
    for (const auto& cookie : grabs)
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            refused = true;
            std::free(error);
        }
    if (refused) {
        zelvipipe::debugLog("hotkey: ", text, " is taken or has no key here");
        // Some of the grabs may have succeeded; kept, they would withhold the key from other
        // programs.
        ungrab();
        return;
    }
    grabbed_ = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    zelvipipe::debugLog("hotkey: ", text, " grabbed on X11");
}

XcbHotKey::~XcbHotKey()
{
    if (grabbed_)
        ungrab();
}

void XcbHotKey::ungrab()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    for (const std::uint8_t code : keycodes_)
        for (const std::uint16_t locks : kLockModifiers)
            xcb_ungrab_key(c, code, root_, static_cast<std::uint16_t>(key_.modifiers | locks));
    // The ungrabs sit in the output buffer until flushed.
    xcb_flush(c);
    grabbed_ = false;
}

bool XcbHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != root_ || (key->state & ~kIgnored) != key_.modifiers)
        return false;
    bool ours = false;
    for (const std::uint8_t code : keycodes_)
        ours = ours || code == key->detail;
    if (!ours)
        return false;
    // A press at 1000 fires; an auto-repeat's release and press both at 1500 match, so that press
    // is silent; a new press at 2000 fires.
    if (type == XCB_KEY_RELEASE) {
        lastRelease_ = key->time;
    } else if (key->time != lastRelease_) {
        emit activated();
    }
    // Releases and repeats are consumed too, not just the press that fired.
    return true;
}

} // namespace zelvi::shell
