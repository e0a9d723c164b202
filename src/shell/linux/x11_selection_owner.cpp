#include "shell/linux/x11_selection_owner.h"

#include "shell/linux/xcb_window.h"

#include "zelvipipe/thread_group.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelvi::shell {

struct X11SelectionOwner::Atoms : ClipboardAtoms {
    xcb_atom_t plainUtf8 { XCB_NONE }, plain { XCB_NONE }, text { XCB_NONE };
};

std::unique_ptr<X11SelectionOwner> X11SelectionOwner::open(const std::string& display)
{
    // Selection requests reach the owner whatever its event mask.
    const XcbWindow w = connectWithWindow(display, 0);
    if (!w.connection)
        return nullptr;
    auto atoms = std::make_unique<Atoms>();
    const int wake = internAtoms(w.connection, *atoms,
                         {
                             { "text/plain;charset=utf-8", &atoms->plainUtf8 },
                             { "text/plain", &atoms->plain },
                             { "TEXT", &atoms->text },
                         })
        ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)
        : -1;
    if (wake < 0) {
        xcb_disconnect(w.connection);
        return nullptr;
    }
    return std::unique_ptr<X11SelectionOwner>(new X11SelectionOwner(w.connection, w.window, std::move(atoms), wake));
}

X11SelectionOwner::X11SelectionOwner(xcb_connection_t* c, std::uint32_t window, std::unique_ptr<Atoms> atoms, int wake)
    : c_(c)
    , window_(window)
    , atoms_(std::move(atoms))
    , wake_(wake)
    // One ChangeProperty request carries the text, after its 24 bytes of header.
    , maxText_(static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64)
{
    thread_ = std::thread([this] {
        zelvipipe::nameThisThread("zelvi-clipowner");
        serve();
    });
}

X11SelectionOwner::~X11SelectionOwner()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    xcb_disconnect(c_);
}

X11SelectionOwner::Offer X11SelectionOwner::offer(const std::string& text)
{
    if (text.size() > maxText_ || xcb_connection_has_error(c_))
        return Offer::CannotServe;
    {
        // Requests that come from now on are answered with the new text. The serving thread
        // weighs a SelectionClear against takenAt_ only once it is set.
        std::lock_guard lock(mu_);
        text_ = text;
        serving_ = true;
        takenAt_ = xcb_set_selection_owner(c_, window_, atoms_->clipboard, XCB_CURRENT_TIME).sequence;
    }
    // The server may have kept another owner (a client that took it at the same moment, a
    // timestamp it ruled newer): only its word makes the clipboard ours.
    auto* reply = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atoms_->clipboard), nullptr);
    const Offer result = !reply ? Offer::CannotServe : reply->owner == window_ ? Offer::Taken : Offer::TakenByAnother;
    std::free(reply);
    if (result != Offer::Taken) {
        std::lock_guard lock(mu_);
        text_.clear();
        serving_ = false;
    }
    return result;
}

bool X11SelectionOwner::serving() const
{
    std::lock_guard lock(mu_);
    return serving_;
}

void X11SelectionOwner::cleared(const void* event)
{
    const auto& e = *static_cast<const xcb_selection_clear_event_t*>(event);
    if (e.selection != atoms_->clipboard || e.owner != window_)
        return;
    const auto& generic = *static_cast<const xcb_generic_event_t*>(event);
    std::lock_guard lock(mu_);
    // The event carries the last request the server had handled when it sent it.
    if (static_cast<std::int32_t>(generic.full_sequence - takenAt_) < 0)
        return;
    serving_ = false;
    text_.clear();
}

void X11SelectionOwner::serve()
{
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                answer(e);
            else if (type == XCB_SELECTION_CLEAR)
                cleared(e);
            std::free(e);
        }
        if (xcb_connection_has_error(c_))
            return;
        pollfd fds[2] = { { xcb_get_file_descriptor(c_), POLLIN, 0 }, { wake_, POLLIN, 0 } };
        ::poll(fds, 2, -1);
        if (fds[1].revents & POLLIN)
            return;
    }
}

void X11SelectionOwner::answer(const void* event)
{
    const auto& r = *static_cast<const xcb_selection_request_event_t*>(event);
    const Atoms& a = *atoms_;
    // Clients of before ICCCM 2 name no property: the target's name is then used.
    const xcb_atom_t property = r.property == XCB_NONE ? r.target : r.property;
    std::string text;
    bool serving = false;
    {
        std::lock_guard lock(mu_);
        text = text_;
        serving = serving_;
    }
    const bool ascii
        = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    const bool asText = r.target == a.utf8 || r.target == a.plainUtf8 || r.target == a.plain || r.target == a.text
        || (r.target == XCB_ATOM_STRING && ascii);
    bool answered = false;
    if (!serving) {
        // Asked before another client took the clipboard: the text is no longer ours to give.
    } else if (r.selection == a.clipboard && r.target == a.targets) {
        std::vector<xcb_atom_t> offered { a.targets, a.utf8, a.plainUtf8, a.plain, a.text };
        if (ascii)
            offered.push_back(XCB_ATOM_STRING);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
            static_cast<std::uint32_t>(offered.size()), offered.data());
        answered = true;
    } else if (r.selection == a.clipboard && asText) {
        const xcb_atom_t type = r.target == a.text ? a.utf8 : r.target;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, property, type, 8,
            static_cast<std::uint32_t>(text.size()), text.data());
        answered = true;
    }
    xcb_selection_notify_event_t n {};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = answered ? property : XCB_NONE;
    // The server takes 32 bytes for every event; the record is shorter.
    char wire[32] {};
    static_assert(sizeof n <= sizeof wire);
    std::memcpy(wire, &n, sizeof n);
    xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
    xcb_flush(c_);
}

} // namespace zelvi::shell
