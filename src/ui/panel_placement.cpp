/*
 * Computes the panel's corner from rectangles alone, without touching a window. An anchor is
 * chosen first, its nearest screen edge decides the side, and a final clamp pulls the result into
 * the free area. All the rectangles and points must share one coordinate system.
 */
#include "ui/panel_placement.h"

#include <algorithm>

namespace zelvi {

QPoint panelPosition(QSize panel, QRect available, std::optional<QRect> tray, std::optional<QPoint> cursor)
{
    // The std::max calls keep the upper bound from falling below the lower one, which std::clamp
    // requires. A panel larger than the area therefore starts at its top left.
    const auto clamp = [&](QPoint p) {
        const int maxX = std::max(available.left(), available.left() + available.width() - panel.width());
        const int maxY = std::max(available.top(), available.top() + available.height() - panel.height());
        return QPoint(std::clamp(p.x(), available.left(), maxX), std::clamp(p.y(), available.top(), maxY));
    };
    std::optional<QRect> anchor;
    if (tray && tray->isValid())
        anchor = *tray;
    else if (cursor)
        anchor = QRect(*cursor, QSize(1, 1));
    if (!anchor)
        return clamp(QPoint(available.left() + (available.width() - panel.width()) / 2,
            available.top() + (available.height() - panel.height()) / 2));

    // The tray sits on the edge nearest to it; the panel opens away from that edge.
    const QPoint c = anchor->center();
    const int toTop = c.y() - available.top();
    const int toBottom = available.top() + available.height() - c.y();
    const int toLeft = c.x() - available.left();
    const int toRight = available.left() + available.width() - c.x();
    // A tray in a taskbar outside the free area gives a negative distance, which still wins. With
    // a free area of 1920 x 1040 at 0,0 and a tray centre at y 1056, toBottom is -16.
    const int nearest = std::min({ toTop, toBottom, toLeft, toRight });

    QPoint p;
    // On a tie, top and bottom go before left and right, and top before bottom.
    if (nearest == toTop || nearest == toBottom) {
        p.setX(c.x() - panel.width() / 2);
        p.setY(nearest == toTop
                ? std::max(anchor->bottom() + 1, available.top()) + kPanelEdgeGap
                : std::min(anchor->top(), available.top() + available.height()) - kPanelEdgeGap - panel.height());
    } else {
        p.setY(c.y() - panel.height() / 2);
        p.setX(nearest == toLeft
                ? std::max(anchor->right() + 1, available.left()) + kPanelEdgeGap
                : std::min(anchor->left(), available.left() + available.width()) - kPanelEdgeGap - panel.width());
    }
    // Off the far side of the anchor the edge gap still holds.
    const QRect inner = available.adjusted(kPanelEdgeGap, kPanelEdgeGap, -kPanelEdgeGap, -kPanelEdgeGap);
    // Centring on a tray near a corner can overshoot sideways: a 300 wide panel centred on x 1811
    // starts at 1661, and in a 1920 wide area it is pulled back to 1616.
    const int maxX = std::max(inner.left(), inner.left() + inner.width() - panel.width());
    const int maxY = std::max(inner.top(), inner.top() + inner.height() - panel.height());
    return QPoint(std::clamp(p.x(), inner.left(), maxX), std::clamp(p.y(), inner.top(), maxY));
}

} // namespace zelvi
