/*
 * Queues each clipboard write with its content key and its platform call, and runs the queue from
 * the front for as long as the front entry has a key. Text and files bring their key along, so
 * with nothing ahead of them they run inside the call that asked for them. An image joins the
 * queue without a key; keyed fills it in by id once the background work has it, then drains again.
 */
#include "app/local_clipboard.h"

#include "zelvipipe/mono_clock.h"

#include "zelvipipe/clipkey.h"
#include "zelvipipe/debug_log.h"

#include <QMetaObject>

namespace zelvi {

using zelvipipe::monoNanos;

LocalClipboard::LocalClipboard(
    shell::Clipboard& clipboard, std::shared_ptr<clipGuard> guard, Background background, QObject* parent)
    : QObject(parent)
    , clipboard_(clipboard)
    , guard_(std::move(guard))
    , background_(std::move(background))
{
}

void LocalClipboard::finish()
{
    // A weak reference, so a count that arrives after the guard is gone is dropped.
    std::weak_ptr<clipGuard> guard = guard_;
    clipboard_.changeCount([guard](std::int64_t count) {
        if (auto g = guard.lock())
            g->FinishProgrammaticWrite(count);
    });
}

void LocalClipboard::writeLocalClipboardText(const std::string& text)
{
    enqueue("text", zelvipipe::CanonicalTextKey(text), [this, text] {
        clipboard_.writeText(text);
        finish();
    });
}

void LocalClipboard::writeLocalClipboardImage(std::shared_ptr<const zelvipipe::Bytes> png)
{
    if (!png)
        return;
    // The entry must be in the queue before the key work starts, since keyed finds it by this id.
    const std::uint64_t id = enqueue("image", std::nullopt, [this, png] {
        clipboard_.writeImage(*png);
        finish();
    });
    background_([this, id, png] {
        std::string key = zelvipipe::CanonicalImageKey(*png);
        // The owner joins this thread before the object goes; a call queued for it after that
        // is dropped.
        QMetaObject::invokeMethod(
            this, [this, id, key = std::move(key)]() mutable { keyed(id, std::move(key)); }, Qt::QueuedConnection);
    });
}

void LocalClipboard::writeLocalClipboardFiles(
    const std::vector<std::string>& paths, std::function<void(std::string)> done)
{
    enqueue("files", zelvipipe::CanonicalFilesKey(paths), [this, paths, done = std::move(done)] {
        std::weak_ptr<clipGuard> guard = guard_;
        shell::Clipboard* clipboard = &clipboard_;
        clipboard_.writeFiles(paths, [guard, clipboard, done](std::string error) {
            clipboard->changeCount([guard, done, error = std::move(error)](std::int64_t count) {
                if (auto g = guard.lock())
                    g->FinishProgrammaticWrite(count);
                if (done)
                    done(error);
            });
        });
    });
}

std::uint64_t LocalClipboard::enqueue(const char* what, std::optional<std::string> key, std::function<void()> apply)
{
    const std::uint64_t id = nextId_++;
    queue_.push_back(Write { id, what, std::move(key), std::move(apply) });
    drain();
    return id;
}

void LocalClipboard::keyed(std::uint64_t id, std::string key)
{
    for (auto& w : queue_)
        if (w.id == id)
            w.key = std::move(key);
    drain();
}

void LocalClipboard::drain()
{
    // An image (id 1) and a text (id 2) asked for after it both wait; keyed(1) then lets this loop
    // write 1 and 2 in one go.
    while (!queue_.empty() && queue_.front().key) {
        Write w = std::move(queue_.front());
        // Off the queue before apply runs, so a write asked for from inside it cannot run this
        // entry twice.
        queue_.pop_front();
        guard_->BeginProgrammaticWrite(*w.key);
        w.apply();
        if (zelvipipe::debugEnabled())
            zelvipipe::debugLog("clip: t=", monoNanos(), " wrote ", w.what);
    }
}

} // namespace zelvi
