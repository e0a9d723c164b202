// The system clipboard. Every completion runs on the UI thread, possibly before the call returns.
#pragma once

#include "zelvipipe/bytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvi::shell {

// One representation of a clipboard item: its type ("image/png", "text/uri-list"...) and data.
struct ClipRepresentation {
    std::string Type;
    zelvipipe::Bytes Data;
};
using ClipItem = std::vector<ClipRepresentation>;

struct ClipImage {
    zelvipipe::Bytes PNG;
    bool OK { false };
    std::string Error; // empty without an error
    int Width { 0 };
    int Height { 0 };
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // A count that differs after every change of the clipboard by anyone; -1 when unknown.
    virtual void changeCount(std::function<void(std::int64_t)> done) = 0;
    // Called on the UI thread soon after each change of the clipboard by anyone, where the
    // platform announces changes; replaces the handler set before.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
    // True when a password manager marked the content as secret (the format
    // "x-kde-passwordManagerHint" with the value "secret").
    virtual void readSecret(std::function<void(bool)> done) = 0;
    // File URLs on the clipboard; empty when it holds no files.
    virtual void readFiles(std::function<void(std::vector<std::string>)> done) = 0;
    virtual void readImage(std::function<void(ClipImage)> done) = 0;
    // Every item with every representation, or an error text.
    virtual void readItems(std::function<void(std::vector<ClipItem>, std::string error)> done) = 0;
    virtual void readText(std::function<void(std::string)> done) = 0;

    virtual void writeText(const std::string& text) = 0;
    virtual void writeImage(const zelvipipe::Bytes& png) = 0;
    // done gets an error text, empty on success.
    virtual void writeFiles(const std::vector<std::string>& paths, std::function<void(std::string error)> done) = 0;
};

} // namespace zelvi::shell
