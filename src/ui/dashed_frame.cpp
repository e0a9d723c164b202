/*
 * Paints the fill and then the outline along one rounded path, and any property change schedules a
 * repaint through appearanceChanged.
 */
#include "ui/dashed_frame.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace zelvi {

DashedFrame::DashedFrame(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &DashedFrame::appearanceChanged, this, [this] { update(); });
}

void DashedFrame::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so the inset keeps the whole stroke inside the item. With a border
    // of 1.5 the path moves in by 0.75, and radius 18 becomes 17.25.
    const qreal half = borderWidth_ / 2;
    const QRectF frame = QRectF(0, 0, width(), height()).adjusted(half, half, -half, -half);
    const qreal r = std::max<qreal>(0, std::min({ radius_ - half, frame.width() / 2, frame.height() / 2 }));
    QPainterPath path;
    path.addRoundedRect(frame, r, r);
    painter->fillPath(path, color_);
    // Also keeps the division below from having a zero divisor.
    if (borderWidth_ <= 0)
        return;
    QPen pen(borderColor_, borderWidth_);
    // The pattern counts in pen widths.
    const qreal unit = dash_ / borderWidth_;
    pen.setDashPattern({ unit, unit * 0.8 });
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
}

} // namespace zelvi
