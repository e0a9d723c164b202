// The guarded local clipboard writes: content received from peers and content copied on the
// user's behalf goes onto the platform clipboard between BeginProgrammaticWrite and
// FinishProgrammaticWrite of the clipboard guard, so that the watcher takes the change for this
// program's own and never sends it back.
//
// Writes land in the order they were asked for. An image's content key decodes the whole PNG,
// which for a large screenshot takes a good part of a second, so it is computed off the UI
// thread; writes asked for after it wait until it is on the clipboard. UI thread only.
#pragma once

#include "app/clip_guard.h"
#include "shell/clipboard.h"

#include "zelvipipe/bytes.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvi {

class LocalClipboard final : public QObject {
    Q_OBJECT
public:
    // Runs a function off the UI thread on a thread its owner joins before this object goes.
    using Background = std::function<void(std::move_only_function<void()>)>;

    LocalClipboard(shell::Clipboard& clipboard, std::shared_ptr<clipGuard> guard, Background background,
        QObject* parent = nullptr);

    void writeLocalClipboardText(const std::string& text);
    void writeLocalClipboardImage(std::shared_ptr<const zelvipipe::Bytes> png);
    // done, when given, gets the write's error text (empty on success) after the guard heard of
    // the write's end.
    void writeLocalClipboardFiles(
        const std::vector<std::string>& paths, std::function<void(std::string error)> done = {});

    // Writes asked for and not yet on the clipboard (an image being keyed, and those after it).
    size_t waiting() const { return queue_.size(); }

private:
    struct Write {
        std::uint64_t id { 0 };
        const char* what { "" }; // for diagnostics
        std::optional<std::string> key; // none while it is being computed
        std::function<void()> apply; // the platform write, ending with FinishProgrammaticWrite
    };
    std::uint64_t enqueue(const char* what, std::optional<std::string> key, std::function<void()> apply);
    void keyed(std::uint64_t id, std::string key);
    void drain();
    void finish();

    shell::Clipboard& clipboard_;
    std::shared_ptr<clipGuard> guard_;
    Background background_;
    std::deque<Write> queue_;
    std::uint64_t nextId_ { 1 };
};

} // namespace zelvi
