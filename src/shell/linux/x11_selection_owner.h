// Offers a text as the X11 CLIPBOARD selection from a connection and a thread of its own.
//
// Through QClipboard the program answers the requests of the programs that paste on its UI
// thread, after whatever that thread is busy with: a received text is announced in the feed and
// a toast right after it went onto the clipboard, and a paste that asks meanwhile waits for
// them. Here the answers come from a thread that does nothing else. Offered as UTF8_STRING,
// "text/plain;charset=utf-8", "text/plain" and TEXT, and as STRING when the text is ASCII.
// An offer is confirmed with the server before it counts. Once another client has taken the
// clipboard (the server says so with SelectionClear) the owner forgets the text and refuses what
// requests still come, until the next offer takes the clipboard back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace zelvi::shell {

class X11SelectionOwner {
public:
    // Connects to the display (the DISPLAY variable's when empty); null when that fails.
    static std::unique_ptr<X11SelectionOwner> open(const std::string& display = {});
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    enum class Offer {
        Taken, // the clipboard is ours and serves the text
        CannotServe, // too large for one answer of this server, or the connection broke
        TakenByAnother, // another client took it after this request: its copy is the newer one
    };
    // Takes the clipboard with the text. Unless it is Taken, the text is not served.
    Offer offer(const std::string& text);
    // Whether the clipboard is ours: taken by the last offer and not taken by another client since.
    bool serving() const;

private:
    struct Atoms;
    X11SelectionOwner(xcb_connection_t* c, std::uint32_t window, std::unique_ptr<Atoms> atoms, int wake);
    void serve();
    void answer(const void* request);
    void cleared(const void* event);

    xcb_connection_t* c_;
    std::uint32_t window_;
    std::unique_ptr<Atoms> atoms_;
    int wake_; // an eventfd that ends serve()
    std::size_t maxText_;
    mutable std::mutex mu_; // guards the three below
    std::string text_;
    bool serving_ { false };
    // The request that took the clipboard last: a SelectionClear the server sent before it had
    // handled that request is about an earlier ownership.
    std::uint32_t takenAt_ { 0 };
    std::thread thread_;
};

} // namespace zelvi::shell
