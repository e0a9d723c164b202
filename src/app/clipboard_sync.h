// Clipboard sync: the watcher that pushes what the user copies (files, an image or text, in that
// order of preference) while automatic sync is on and a peer is there, the paste-and-send
// command that reads the clipboard once and pushes what it finds, and the clipboard image push.
//
// The watcher polls every 650 ms and, where the platform announces clipboard changes, at once
// after each change; the clipboard guard keeps polls from overlapping and tells this program's
// own writes from the user's copies. Content a password manager marked as secret is never
// pushed automatically and never recorded in the feed. Keying an image or a list of files reads
// a lot, so it happens off the UI thread, and the guard's epoch tells whether a write came in
// between. Owned by the application object; UI thread only.
#pragma once

#include "app/clip_guard.h"
#include "shell/clipboard.h"

#include "zelvipipe/bytes.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvi {

class ZelviApp;

class ClipboardSync final : public QObject {
    Q_OBJECT
public:
    using SharedBytes = std::shared_ptr<const zelvipipe::Bytes>;

    static constexpr auto kPollEvery = std::chrono::milliseconds(650);
    static constexpr auto kImagePushLimit = std::chrono::seconds(30);
    // Larger files copied to the clipboard are not sent automatically.
    static constexpr std::int64_t kMaxAutoFileSize = 26214400;

    ClipboardSync(ZelviApp& app, std::shared_ptr<clipGuard> guard);
    ~ClipboardSync() override;

    // Starts the polls (none on iOS, which has no automatic sync); once.
    void startClipboardWatcher();
    // Ends the polls for good: the application is going away.
    void stop();
    void pollClipboardOnce();

    // secret: sent, but neither cached nor recorded in the feed.
    void pushClipboardImageNow(SharedBytes png, bool interactive, bool isAuto, bool secret = false);
    void manualPushClipboard();
    // The manual push from the clipboard's raw representations: the first image, else the file
    // URLs of URL lists; true when it found something to send.
    bool pushClipboardItems(const std::vector<shell::ClipItem>& items, bool secret = false);

    // Polls run so far that got past the guard's first question, for tests.
    int pollsRead() const { return pollsRead_; }

private:
    struct PollRead;
    void scheduleTimer();
    void pollSoon();
    void pollFiles(std::shared_ptr<PollRead> read, std::vector<std::string> urls);
    void pollImageOrText(std::shared_ptr<PollRead> read);
    // Computes a key off the UI thread and hands it to `then` on the UI thread.
    void keyOffThread(std::function<std::string()> compute, std::function<void(std::string)> then);
    void manualImage(SharedBytes png, bool secret);

    ZelviApp& app_;
    shell::Clipboard& clipboard_;
    std::shared_ptr<clipGuard> guard_;
    bool started_ { false };
    bool stopped_ { false };
    bool pollQueued_ { false };
    // Counts the platform's change announcements: a poll that ends after another came in runs
    // again at once instead of leaving the change to the timer.
    std::uint64_t changes_ { 0 };
    std::chrono::steady_clock::time_point lastChange_ {};
    int pollsRead_ { 0 };
};

} // namespace zelvi
