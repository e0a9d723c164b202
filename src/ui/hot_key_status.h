// `HotKey`: whether the desktop gave the program its global hot key, for the settings sheet's note
// when it did not. Each engine reads its own: whoever owns the engine (the `App` root) makes one
// over its hot key and shows it to the engine with expose() before the engine first reads it. An
// engine shown none (tests, phones) gets one over no hot key, with nothing to tell: `available`
// stays true.
#pragma once

#include "shell/hot_key.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace zelvi {

class HotKeyStatus final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HotKey)
    QML_SINGLETON
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit HotKeyStatus(shell::GlobalHotKey* hotKey, QObject* parent = nullptr);

    // Makes `status` the one the views of `engine` read. The caller keeps it, alive as long as
    // the engine.
    static void expose(QQmlEngine& engine, HotKeyStatus& status);
    static HotKeyStatus* create(QQmlEngine* engine, QJSEngine*);

    bool available() const { return !hotKey_ || hotKey_->available(); }

signals:
    void availableChanged();

private:
    QPointer<shell::GlobalHotKey> hotKey_;
};

} // namespace zelvi
