// `HotKey`: whether the desktop gave the program its global hot key, for the settings sheet's note
// when it did not. Follows the hot key that main() sets as `source` before an engine first reads
// it; without one (tests, phones) there is nothing to tell and `available` stays true.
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
    inline static shell::GlobalHotKey* source = nullptr;

    explicit HotKeyStatus(shell::GlobalHotKey* hotKey, QObject* parent = nullptr);
    static HotKeyStatus* create(QQmlEngine*, QJSEngine*);

    bool available() const { return !hotKey_ || hotKey_->available(); }

signals:
    void availableChanged();

private:
    QPointer<shell::GlobalHotKey> hotKey_;
};

} // namespace zelvi
