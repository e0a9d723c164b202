// `DashedFrame`: a rounded rectangle with a dashed outline, the drop zone's frame. Qt Quick's
// Rectangle draws only solid borders, and shapes would need a module of their own; QPainter draws
// the dashes at the window's pixel density, in the software renderer as well.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zelvi {

class DashedFrame : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor borderColor MEMBER borderColor_ NOTIFY appearanceChanged)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth_ NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius MEMBER radius_ NOTIFY appearanceChanged)
    // Length of a dash and of a gap, in points.
    Q_PROPERTY(qreal dash MEMBER dash_ NOTIFY appearanceChanged)

public:
    explicit DashedFrame(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();

private:
    QColor color_ { Qt::transparent };
    QColor borderColor_ { Qt::black };
    qreal borderWidth_ { 1.5 };
    qreal radius_ { 18 };
    qreal dash_ { 5 };
};

} // namespace zelvi
