// The application core's types as QML sees them, registered from here so that the core stays
// unaware of QML. The application object is the `App` singleton: main() or a test builds it on
// its shell and sets AppForeign::instance before the first engine loads a view; QML never makes
// one of its own.
#pragma once

#include "app/active_progress.h"
#include "app/feed_model.h"
#include "app/peer_list_model.h"
#include "app/prefs.h"
#include "app/toaster.h"
#include "app/zelvi_app.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

namespace zelvi {

struct AppForeign {
    Q_GADGET
    QML_FOREIGN(zelvi::ZelviApp)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

public:
    // Set before an engine first reads `App`; each engine reads it once.
    inline static ZelviApp* instance = nullptr;

    static ZelviApp* create(QQmlEngine*, QJSEngine*)
    {
        if (instance)
            QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }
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
