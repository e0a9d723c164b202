// Reads the CLIPBOARD selection of another X client on an X connection of its own: the owner's
// list of targets and, where it lists one, the UTF-8 text.
//
// Through QClipboard a poll costs a round trip to the X server for each question it asks (who
// owns the clipboard, which formats it has, each a fresh trip) besides the two trips to the
// owner, and the reads queue behind whatever else of the program reads the clipboard on a
// change. Here a poll costs the two trips to the owner and one fetch of each property; the
// targets' names are remembered per atom. Large texts arrive in the incremental form (INCR)
// the selection protocol has for them.
//
// Not for a selection this process owns: the answer would have to come from this very thread.
// Blocking, bounded by the limit given; used on the UI thread, as Qt's own clipboard reads are.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace zelvi::shell {

class X11SelectionReader {
public:
    // Texts longer than this count as unreadable.
    static constexpr std::size_t kMaxText = 64U * 1024 * 1024;

    struct Contents {
        std::vector<std::string> Targets; // the owner's target names ("UTF8_STRING", "image/png"...)
        std::optional<std::string> Text; // none when the owner refused UTF8_STRING
    };

    // Connects to the display (the DISPLAY variable's when empty); null when that fails.
    static std::unique_ptr<X11SelectionReader> open(const std::string& display = {});
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // The clipboard's targets and text; none without an owner, when the owner refuses the
    // targets, or when it does not answer within `limit`.
    std::optional<Contents> read(std::chrono::milliseconds limit);

private:
    struct Atoms;
    explicit X11SelectionReader(std::string display);
    bool connect();
    void disconnect();
    // The next event that `want` accepts, dropping others; null at the deadline or when the
    // connection broke. The caller frees it.
    template <typename Want> void* waitFor(std::chrono::steady_clock::time_point deadline, Want want);
    // Asks the owner to convert the selection into the property; the property it wrote, none
    // for a refusal, nothing at the deadline (the connection is then dropped).
    std::optional<std::uint32_t> convert(
        std::uint32_t target, std::uint32_t property, std::chrono::steady_clock::time_point deadline);
    std::vector<std::string> targetNames(const std::vector<std::uint32_t>& atoms);
    // The rest of an incremental transfer into the text property; none when it broke off.
    std::optional<std::string> incremental(std::chrono::steady_clock::time_point deadline);

    std::string display_;
    xcb_connection_t* c_ { nullptr };
    std::uint32_t window_ { 0 };
    std::unique_ptr<Atoms> atoms_;
};

} // namespace zelvi::shell
