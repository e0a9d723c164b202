// Offers a text as the X11 CLIPBOARD selection from a connection and a thread of its own.
//
// Through QClipboard the program answers the requests of the programs that paste on its UI
// thread, after whatever that thread is busy with: a received text is announced in the feed and
// a toast right after it went onto the clipboard, and a paste that asks meanwhile waits for
// them. Here the answers come from a thread that does nothing else. Offered as UTF8_STRING,
// "text/plain;charset=utf-8", "text/plain" and TEXT, and as STRING when the text is ASCII.
// Once another client has taken the clipboard the server sends no more requests here; the text
// is kept until the next offer.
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

    // Takes the clipboard with the text; false (and nothing changed) when the text does not fit
    // into one answer of this server or the connection broke.
    bool offer(const std::string& text);

private:
    struct Atoms;
    X11SelectionOwner(xcb_connection_t* c, std::uint32_t window, std::unique_ptr<Atoms> atoms, int wake);
    void serve();
    void answer(const void* request);

    xcb_connection_t* c_;
    std::uint32_t window_;
    std::unique_ptr<Atoms> atoms_;
    int wake_; // an eventfd that ends serve()
    std::size_t maxText_;
    std::mutex mu_;
    std::string text_; // guarded by mu_
    std::thread thread_;
};

} // namespace zelvi::shell
