/*
 * Rasterises vector artwork at a requested pixel size and recolours images through their alpha,
 * with a null image as the only sign of failure.
 */
#include "ui/svg_image.h"

#include <QPainter>
#include <QSvgRenderer>

namespace zelvi {

QImage renderSvg(const QString& path, QSize pixels)
{
    if (pixels.isEmpty()) {
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, which would otherwise show through around the
    // artwork.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

QImage tinted(QImage image, const QColor& color)
{
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    // SourceIn scales the colour by the alpha already there, so clear pixels stay clear and smooth
    // edges stay smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace zelvi
