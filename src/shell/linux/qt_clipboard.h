// The desktop clipboard through QClipboard (X11 or Wayland, as Qt's platform plugin speaks it).
// The change count counts Qt's change signals, this program's own writes included. Images are
// handed over as PNG, encoded by Qt; an image larger than kMaxImagePixels counts as unreadable.
#pragma once

#include "shell/clipboard.h"

#include <QObject>

namespace zelvi::shell {

class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    static constexpr qint64 kMaxImagePixels = 64LL * 1024 * 1024;

    // Needs a QGuiApplication.
    explicit QtClipboard(QObject* parent = nullptr);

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
    std::int64_t count_ { 0 };
    std::function<void()> handler_;
};

} // namespace zelvi::shell
