// The desktop clipboard through QClipboard (X11 or Wayland, as Qt's platform plugin speaks it).
// The change count counts Qt's change signals, this program's own writes included, and each
// signal is handed to the change handler.
//
// Images travel as PNG bytes. A PNG on the clipboard is handed over as it is; an image in another
// format is decoded and encoded as PNG on a thread of this object's own, since a 20-megapixel
// screenshot takes a good part of a second to encode; either way the completion comes back on
// the UI thread. Fetching the bytes from the clipboard's owner stays on the UI thread, as Qt
// requires. An image larger than kMaxImagePixels counts as unreadable. Written images are offered
// as the PNG bytes they are, without decoding them.
//
// On X11 a copy made by another program is first looked at through an X11SelectionReader: its
// targets and its text, on a connection of its own. A plain text then needs nothing more; what it
// lacks (files, images, a password manager's mark) is answered from its targets without asking
// again, and only what it offers beyond text is read through Qt, whose format list is kept per
// change. Texts this program writes are offered by an X11SelectionOwner, so that pasting them
// never waits for the UI thread; its taking of the clipboard counts as a change at once, and
// again when Qt announces it.
#pragma once

#include "shell/clipboard.h"
#include "shell/linux/x11_selection_owner.h"
#include "shell/linux/x11_selection_reader.h"

#include "zelvipipe/thread_group.h"

#include <QObject>

class QMimeData;

namespace zelvi::shell {

class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    static constexpr qint64 kMaxImagePixels = 64LL * 1024 * 1024;

    // Needs a QGuiApplication.
    explicit QtClipboard(QObject* parent = nullptr);
    // Waits for the image conversions still running; their completions are dropped.
    ~QtClipboard() override;

    void changeCount(std::function<void(std::int64_t)> done) override { done(count_); }
    void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void readSecret(std::function<void(bool)> done) override;
    void readFiles(std::function<void(std::vector<std::string>)> done) override;
    void readImage(std::function<void(ClipImage)> done) override;
    void readItems(std::function<void(std::vector<ClipItem>, std::string)> done) override;
    void readText(std::function<void(std::string)> done) override;
    void writeText(const std::string& text) override;
    void writeImage(const zelvipipe::Bytes& png) override;
    void writeFiles(const std::vector<std::string>& paths, std::function<void(std::string)> done) override;

private:
    // Runs convert on a thread of this object's own and hands its result to done on the UI thread.
    void convertElsewhere(std::function<ClipImage()> convert, std::function<void(ClipImage)> done);

    // The clipboard's content as Qt offers it, kept until the next change: each time Qt is asked
    // for it, it asks the X server who owns the clipboard, and a poll reads it several times.
    const QMimeData* contents();
    // Its formats, likewise kept: every formats() call asks the X server again.
    const QStringList& formats();
    // Another X client's copy as the selection reader saw it, once per change; null where there
    // is no reader, this program owns the clipboard, or the reading failed.
    const X11SelectionReader::Contents* peek();
    void forget();

    std::int64_t count_ { 0 };
    const QMimeData* contents_ { nullptr };
    std::optional<QStringList> formats_;
    std::unique_ptr<X11SelectionReader> x11_;
    std::unique_ptr<X11SelectionOwner> x11Owner_;
    bool peeked_ { false };
    std::optional<X11SelectionReader::Contents> peek_;
    std::function<void()> handler_;
    zelvipipe::ThreadGroup converters_;
};

} // namespace zelvi::shell
