// The two size sets of the views: a roomier one for touch and a denser one for pointer desktops,
// with a compact variant (smaller outer padding) for the tray panel. Values are in points, which
// are Qt's device-independent pixels. QML reads them through the `Metrics` singleton and hands
// the record down to each view as a `uiMetrics` value.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvi {

struct uiMetrics {
    Q_GADGET
    QML_VALUE_TYPE(uiMetrics)
    Q_PROPERTY(bool touch MEMBER touch CONSTANT)
    Q_PROPERTY(float pad MEMBER pad CONSTANT)
    Q_PROPERTY(float titleSize MEMBER titleSize CONSTANT)
    Q_PROPERTY(float bodySize MEMBER bodySize CONSTANT)
    Q_PROPERTY(float subSize MEMBER subSize CONSTANT)
    Q_PROPERTY(float pillPadV MEMBER pillPadV CONSTANT)
    Q_PROPERTY(float pillPadH MEMBER pillPadH CONSTANT)
    Q_PROPERTY(float iconBtnSz MEMBER iconBtnSz CONSTANT)

public:
    bool touch { false }; // larger targets and the mobile variants of views
    float pad { 16 }; // outer padding of the surface and default inner spacing
    float titleSize { 15 }; // titles (top bar, hero)
    float bodySize { 13 }; // body text, buttons, pills
    float subSize { 12 }; // secondary lines: subtitles, time labels, hints
    float pillPadV { 6 }; // vertical padding of pills and small buttons
    float pillPadH { 12 }; // horizontal padding of pills and small buttons
    float iconBtnSz { 28 }; // edge of square icon buttons

    bool operator==(const uiMetrics&) const = default;
};

// The touch set when `touch` (the platform reports touch as the primary input, or the mobile shell
// runs), else the desktop set; `compact` only narrows the desktop set's outer padding.
uiMetrics metricsFor(bool touch, bool compact);

// The QML face of metricsFor.
class Metrics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE zelvi::uiMetrics metricsFor(bool touch, bool compact) const
    {
        return zelvi::metricsFor(touch, compact);
    }
};

} // namespace zelvi
