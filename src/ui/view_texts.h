// `Texts`: every text the views show, in the language the shell reports and following it live.
// The catalog's plain messages are its keys (`Texts.sendBtn`); the texts made from the
// application's state are its properties (`Texts.target`, "Sending to All (3)"), recomputed when
// that state or the language changes. One per engine, over the injected application.
#pragma once

#include "app/zelvi_app.h"
#include "locales/catalog_scope.h"

#include <QPointer>
#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace zelvi {

class ViewTexts final : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON
    // The matched catalog language ("en", "zh-Hans").
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    // "All (3)": the all-peers pill.
    Q_PROPERTY(QString allPeers READ allPeers NOTIFY peerTextsChanged)
    // The hero's target line: the waiting hint without peers, else "Sending to" the target.
    Q_PROPERTY(QString target READ target NOTIFY peerTextsChanged)
    // The settings' peer list: "alpha (12.3 ms) · beta", or "0".
    Q_PROPERTY(QString connectedPeers READ connectedPeers NOTIFY peerTextsChanged)
    // The settings' addresses: "192.168.1.20, 10.0.0.5", or "—".
    Q_PROPERTY(QString lanAddresses READ lanAddresses NOTIFY lanAddressesChanged)
    // The transfer's label, "Sending (2/5) photo.jpg · 40%"; empty while none runs.
    Q_PROPERTY(QString progress READ progress NOTIFY progressChanged)
    // The settings' note when the desktop gives no global hot key.
    Q_PROPERTY(QString hotKeyUnavailable READ hotKeyUnavailable NOTIFY languageChanged)

public:
    explicit ViewTexts(ZelviApp& app, QObject* parent = nullptr);

    static ViewTexts* create(QQmlEngine* engine, QJSEngine*);

    const CatalogScope& scope() const { return scope_; }
    QString language() const;
    QString allPeers() const;
    QString target() const;
    QString connectedPeers() const;
    QString lanAddresses() const;
    QString progress() const;
    QString hotKeyUnavailable() const;

signals:
    void languageChanged();
    void peerTextsChanged();
    void lanAddressesChanged();
    void progressChanged();

private:
    void reloadPlainTexts();

    QPointer<ZelviApp> app_;
    BasicCatalogScope scope_;
    // Apple keyboards name the primary modifier ⌘; everywhere else it is Ctrl.
    bool appleKeys_ { false };
};

} // namespace zelvi
