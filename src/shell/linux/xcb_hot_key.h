// The global hot key on X11: a passive grab of the key with its modifiers on the root window
// (XGrabKey), also with Caps Lock and Num Lock on, so that those do not disable it. Unavailable
// when another client holds the same grab or the program does not run on X11.
#pragma once

#include "shell/hot_key.h"
#include "shell/linux/hot_key_text.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvi::shell {

class XcbHotKey final : public GlobalHotKey, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // text: "alt+space" and the like.
    explicit XcbHotKey(const std::string& text, QObject* parent = nullptr);
    ~XcbHotKey() override;

    bool available() const override { return grabbed_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void ungrab();

    X11HotKey key_;
    std::vector<std::uint8_t> keycodes_;
    std::uint32_t root_ { 0 };
    bool grabbed_ { false };
    // Auto-repeat comes as a release and a press with one time stamp: only the first press counts.
    std::uint32_t lastRelease_ { 0 };
};

} // namespace zelvi::shell
