/*
 * Composes the tray picture from a rendered SVG glyph and a painted dot, scaling one 22-unit
 * layout to the edge asked for. The drawing order matters: the glyph first, then a hole erased in
 * it, then the dot inside the hole.
 */
#include "ui/tray_icon.h"

#include "ui/svg_image.h"

#include <QPainter>
#include <QPixmap>

namespace zelvi {

namespace {

// The layout on a 22-unit grid: an 18-unit glyph centred, a 6-unit dot centred on (18, 18) and a
// 1.5-unit gap between the dot and the glyph.
constexpr double kGrid = 22;
constexpr double kGlyph = 18;
constexpr double kDotCentre = 18;
constexpr double kDotRadius = 3;
constexpr double kDotGap = 1.5;

} // namespace

QImage drawTrayIcon(int edge, bool darkAppearance, bool peersPresent)
{
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double unit = edge / kGrid;

    // At edge 44 the unit is 2, so the glyph is 36 pixels wide at offset 4; at 64 it is 52.36,
    // rounded to 52, at offset 6.
    const int glyphEdge = qRound(kGlyph * unit);
    const auto glyph = renderSvg(darkAppearance ? QStringLiteral(":/Zelvi/artwork/tray-glyph-white.svg")
                                                : QStringLiteral(":/Zelvi/artwork/tray-glyph-black.svg"),
        QSize(glyphEdge, glyphEdge));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int offset = (edge - glyphEdge) / 2;
    painter.drawImage(offset, offset, glyph);

    const QPointF centre(kDotCentre * unit, kDotCentre * unit);
    painter.setPen(Qt::NoPen);
    // Clear erases what the ellipse covers, so the brush's colour does not matter, but without a
    // brush nothing would be filled. At edge 22 the hole has radius 4.5.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::black);
    painter.drawEllipse(centre, (kDotRadius + kDotGap) * unit, (kDotRadius + kDotGap) * unit);
    // Without this switch back the dot would be erased as well.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(peersPresent ? kPeerDotGreen : kSearchingDotOrange);
    painter.drawEllipse(centre, kDotRadius * unit, kDotRadius * unit);
    return image;
}

QIcon renderTrayIcon(bool darkAppearance, bool peersPresent)
{
    QIcon icon;
    for (const int edge : { 22, 44, 64 }) {
        icon.addPixmap(QPixmap::fromImage(drawTrayIcon(edge, darkAppearance, peersPresent)));
    }
    return icon;
}

} // namespace zelvi
