// Renders an SVG from the resources into a transparent image of an exact pixel size, so that icons
// and artwork are drawn sharp at every scale instead of scaling a bitmap.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace zelvi {

// The SVG at `path` (a resource path such as ":/icons/x.svg") filling `pixels`; a null image when
// the file is missing or not a valid SVG, or `pixels` is empty.
QImage renderSvg(const QString& path, QSize pixels);

// The same image with every pixel recoloured to `color`, keeping its coverage: a monochrome icon in
// any colour, its alpha multiplied by the colour's.
QImage tinted(QImage image, const QColor& color);

} // namespace zelvi
