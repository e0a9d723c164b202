// The application core's types as QML sees them, registered from here so that the core stays
// unaware of QML. The application object is the `App` singleton: main() or a test builds it on
// its shell, and whoever owns an engine (the `App` root, a test's window) shows it to that engine
// with AppForeign::expose() before the engine first loads a view. Each engine reads its own; QML
// never makes one.
#pragma once

#include "app/active_progress.h"
#include "app/feed_model.h"
#include "app/peer_list_model.h"
#include "app/prefs.h"
#include "app/toaster.h"
#include "app/zelvi_app.h"
#include "ui/engine_objects.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QtQml/qqml.h>

namespace zelvi {

struct AppForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::ZelviApp)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

public:
    // Makes `app` the one the views of `engine` read as `App`, and that its `Texts` and
    // `Platform` tell of. The caller keeps it alive as long as the engine.
    static void expose(QQmlEngine& engine, ZelviApp& app) { showToEngine(engine, kEngineProperty, app); }

    // The application shown to `engine`, or none.
    static ZelviApp* of(QQmlEngine* engine) { return shownToEngine<ZelviApp>(engine, kEngineProperty); }

    static ZelviApp* create(QQmlEngine* engine, QJSEngine*)
    {
        ZelviApp* app = of(engine);
        if (app)
            QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
        return app;
    }

private:
    // The engine's property that holds the application its owner showed it.
    static constexpr const char* kEngineProperty = "zelviApp";
};

struct PrefsForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::prefs)
    QML_VALUE_TYPE(prefs)
};

struct ActiveProgressForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::activeProgress)
    QML_VALUE_TYPE(activeProgress)
};

struct ToasterForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::Toaster)
    QML_NAMED_ELEMENT(Toaster)
    QML_UNCREATABLE("the application's toaster")
};

struct PeerListModelForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::PeerListModel)
    QML_NAMED_ELEMENT(PeerListModel)
    QML_UNCREATABLE("the application's peer list")
};

struct FeedModelForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::FeedModel)
    QML_NAMED_ELEMENT(FeedModel)
    QML_UNCREATABLE("the application's feed")
};

} // namespace zelvi
