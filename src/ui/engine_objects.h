// Objects the owner of a QML engine shows to that engine: kept in a property of the engine under
// a name of their own, so that the singletons QML makes for an engine read that engine's.
#pragma once

#include <QQmlEngine>

namespace zelvi {

inline void showToEngine(QQmlEngine& engine, const char* name, QObject& object)
{
    engine.setProperty(name, QVariant::fromValue<QObject*>(&object));
}

// The object of type T shown under `name`, or none.
template <typename T> T* shownToEngine(QQmlEngine* engine, const char* name)
{
    return engine ? qobject_cast<T*>(engine->property(name).value<QObject*>()) : nullptr;
}

} // namespace zelvi
