// `Platform`: the facts about the device that decide which variant of a view shows: whether the
// desktop shell is present, the operating system's name, and whether touch is the primary input
// (a touch screen and no pointing device). Read once; one per engine, over the injected
// application's shell.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace zelvi {

class PlatformInfo final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Platform)
    QML_SINGLETON
    Q_PROPERTY(bool desktop MEMBER desktop_ CONSTANT)
    Q_PROPERTY(QString os MEMBER os_ CONSTANT)
    Q_PROPERTY(bool touchInput MEMBER touchInput_ CONSTANT)

public:
    PlatformInfo(bool desktop, QString os, bool touchInput, QObject* parent = nullptr);

    static PlatformInfo* create(QQmlEngine* engine, QJSEngine*);

    // True when the system reports a touch screen and no mouse, touch pad or pen.
    static bool touchIsPrimaryInput();

private:
    bool desktop_ { true };
    QString os_;
    bool touchInput_ { false };
};

} // namespace zelvi
