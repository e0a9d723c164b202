#include "ui/hot_key_status.h"

namespace zelvi {

HotKeyStatus::HotKeyStatus(shell::GlobalHotKey* hotKey, QObject* parent)
    : QObject(parent)
    , hotKey_(hotKey)
{
    if (hotKey)
        connect(hotKey, &shell::GlobalHotKey::availableChanged, this, &HotKeyStatus::availableChanged);
}

HotKeyStatus* HotKeyStatus::create(QQmlEngine*, QJSEngine*)
{
    return new HotKeyStatus(source);
}

} // namespace zelvi
