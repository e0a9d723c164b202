#include "ui/hot_key_status.h"

#include "ui/engine_objects.h"

namespace zelvi {

namespace {

// The engine's property that holds the status its owner showed it.
constexpr const char* kEngineProperty = "zelviHotKeyStatus";

} // namespace

HotKeyStatus::HotKeyStatus(shell::GlobalHotKey* hotKey, QObject* parent)
    : QObject(parent)
    , hotKey_(hotKey)
{
    if (hotKey)
        connect(hotKey, &shell::GlobalHotKey::availableChanged, this, &HotKeyStatus::availableChanged);
}

void HotKeyStatus::expose(QQmlEngine& engine, HotKeyStatus& status)
{
    showToEngine(engine, kEngineProperty, status);
}

HotKeyStatus* HotKeyStatus::create(QQmlEngine* engine, QJSEngine*)
{
    auto* shown = shownToEngine<HotKeyStatus>(engine, kEngineProperty);
    if (!shown)
        return new HotKeyStatus(nullptr); // the engine's to delete
    // The owner's, not the engine's.
    QJSEngine::setObjectOwnership(shown, QJSEngine::CppOwnership);
    return shown;
}

} // namespace zelvi
