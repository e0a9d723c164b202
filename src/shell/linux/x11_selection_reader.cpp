#include "shell/linux/x11_selection_reader.h"

#include "shell/linux/xcb_window.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace zelvi::shell {

namespace {

using Clock = std::chrono::steady_clock;

struct Freed {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Freed>;

// Properties are fetched whole: an owner never puts more than a request's worth into one.
constexpr std::uint32_t kWholeProperty = X11SelectionReader::kMaxText / 4 + 1;

std::string propertyBytes(const xcb_get_property_reply_t& r)
{
    const auto* p = static_cast<const char*>(xcb_get_property_value(&r));
    return std::string(p, p + xcb_get_property_value_length(&r));
}

} // namespace

struct X11SelectionReader::Atoms : ClipboardAtoms {
    xcb_atom_t incr { XCB_NONE };
    xcb_atom_t targetsProp { XCB_NONE }, textProp { XCB_NONE };
    std::unordered_map<xcb_atom_t, std::string> names; // atoms never change their name
};

X11SelectionReader::X11SelectionReader(std::string display)
    : display_(std::move(display))
{
}

X11SelectionReader::~X11SelectionReader()
{
    disconnect();
}

std::unique_ptr<X11SelectionReader> X11SelectionReader::open(const std::string& display)
{
    std::unique_ptr<X11SelectionReader> r(new X11SelectionReader(display));
    if (!r->connect())
        return nullptr;
    return r;
}

void X11SelectionReader::disconnect()
{
    if (c_)
        xcb_disconnect(c_);
    c_ = nullptr;
    atoms_.reset();
}

bool X11SelectionReader::connect()
{
    // The owner writes its answers into properties of this window; their changes are how an
    // incremental transfer moves on.
    const XcbWindow w = connectWithWindow(display_, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (!w.connection)
        return false;
    c_ = w.connection;
    window_ = w.window;
    auto atoms = std::make_unique<Atoms>();
    if (!internAtoms(c_, *atoms,
            {
                { "INCR", &atoms->incr },
                { "ZELVI_SELECTION_TARGETS", &atoms->targetsProp },
                { "ZELVI_SELECTION_TEXT", &atoms->textProp },
            })) {
        disconnect();
        return false;
    }
    atoms_ = std::move(atoms);
    return true;
}

template <typename Want> void* X11SelectionReader::waitFor(Clock::time_point deadline, Want want)
{
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if (want(*e))
                return e;
            std::free(e);
        }
        if (xcb_connection_has_error(c_))
            return nullptr;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return nullptr;
        pollfd p { xcb_get_file_descriptor(c_), POLLIN, 0 };
        ::poll(&p, 1, static_cast<int>(left));
    }
}

std::vector<std::string> X11SelectionReader::targetNames(const std::vector<xcb_atom_t>& atoms)
{
    // Names not seen before are asked for together.
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (xcb_atom_t a : atoms)
        if (a != XCB_NONE && !atoms_->names.contains(a))
            asked.emplace_back(a, xcb_get_atom_name(c_, a));
    for (auto& [atom, cookie] : asked) {
        Owned<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, cookie, nullptr));
        if (r)
            atoms_->names[atom] = std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
    }
    std::vector<std::string> out;
    for (xcb_atom_t a : atoms)
        if (auto it = atoms_->names.find(a); it != atoms_->names.end())
            out.push_back(it->second);
    return out;
}

std::optional<std::string> X11SelectionReader::incremental(Clock::time_point deadline)
{
    // The owner writes a chunk each time the last one was deleted, and an empty one at the end.
    std::string text;
    for (;;) {
        Owned<xcb_generic_event_t> e(static_cast<xcb_generic_event_t*>(waitFor(deadline, [&](const auto& ev) {
            if ((ev.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto& pn = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
            return pn.window == window_ && pn.atom == atoms_->textProp && pn.state == XCB_PROPERTY_NEW_VALUE;
        })));
        if (!e)
            return std::nullopt;
        Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(c_,
            xcb_get_property(c_, 1, window_, atoms_->textProp, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty), nullptr));
        if (!r)
            return std::nullopt;
        const int n = xcb_get_property_value_length(r.get());
        if (n == 0)
            return text;
        if (text.size() + static_cast<size_t>(n) > kMaxText)
            return std::nullopt;
        text += propertyBytes(*r);
    }
}

std::optional<std::uint32_t> X11SelectionReader::convert(
    std::uint32_t target, std::uint32_t property, Clock::time_point deadline)
{
    const Atoms& a = *atoms_;
    xcb_convert_selection(c_, window_, a.clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c_);
    Owned<xcb_generic_event_t> e(static_cast<xcb_generic_event_t*>(waitFor(deadline, [&](const auto& ev) {
        if ((ev.response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            return false;
        const auto& sn = reinterpret_cast<const xcb_selection_notify_event_t&>(ev);
        return sn.requestor == window_ && sn.selection == a.clipboard && sn.target == target;
    })));
    if (!e) {
        // The answer may still come: a fresh connection cannot mistake it for a later one's.
        disconnect();
        return std::nullopt;
    }
    return reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property;
}

std::optional<X11SelectionReader::Contents> X11SelectionReader::read(std::chrono::milliseconds limit)
{
    if (!atoms_ && !connect())
        return std::nullopt;
    const auto deadline = Clock::now() + limit;
    const auto targetsAt = convert(atoms_->targets, atoms_->targetsProp, deadline);
    if (!targetsAt || *targetsAt == XCB_NONE)
        return std::nullopt; // no owner, one that does not answer, or one that does not list its targets
    const Atoms& a = *atoms_;
    // The targets' property stays (the next answer replaces it): some owners take the deletion
    // of any property of the requestor for the go-ahead of a large answer's next chunk.
    Owned<xcb_get_property_reply_t> targets(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, a.targetsProp, XCB_ATOM_ATOM, 0, kWholeProperty), nullptr));
    if (!targets || targets->type != XCB_ATOM_ATOM || targets->format != 32)
        return std::nullopt;
    Contents out;
    const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(targets.get()));
    const std::vector<xcb_atom_t> atoms(list, list + xcb_get_property_value_length(targets.get()) / 4);
    out.Targets = targetNames(atoms);

    // The text only where the owner lists it. Some owners answer any target with their one
    // content, and an image's would come in chunks that nobody then asks for, holding the
    // owner up.
    if (std::find(atoms.begin(), atoms.end(), a.utf8) == atoms.end())
        return out;
    const auto textAt = convert(a.utf8, a.textProp, deadline);
    if (!textAt)
        return std::nullopt;
    if (*textAt == XCB_NONE)
        return out;
    Owned<xcb_get_property_reply_t> text(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, a.textProp, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty), nullptr));
    if (text && text->type == a.incr) {
        // Deleting the INCR property (the fetch above did) asks the owner for the first chunk.
        out.Text = incremental(deadline);
        if (!out.Text) {
            disconnect();
            return std::nullopt;
        }
    } else if (text && text->format == 8) {
        out.Text = propertyBytes(*text);
    }
    return out;
}

} // namespace zelvi::shell
