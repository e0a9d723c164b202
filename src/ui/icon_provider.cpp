/*
 * Splits an image id into icon name and colour, settles the pixel size, then renders the SVG and
 * tints the result. An id that does not parse, or a name with no resource, ends as a null image
 * with an empty reported size. The provider keeps no state between requests.
 */
#include "ui/icon_provider.h"

#include "ui/svg_image.h"

#include <QFile>
#include <QQmlEngine>

namespace zelvi {

namespace {

// Lucide draws on a 24 x 24 grid; without a requested size an icon comes at that size.
constexpr int kNaturalEdge = 24;

} // namespace

QImage renderIcon(const QString& name, const QColor& color, QSize pixels)
{
    const auto path = QStringLiteral(":/icons/%1.svg").arg(name);
    // Refusing a slash keeps the lookup directly under the icons directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(path)) {
        return {};
    }
    return tinted(renderSvg(path, pixels), color);
}

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // For "file/78716C" the slash is at 4, giving "file" and "#78716C". No slash gives -1 and an
    // empty name 0; the slash > 0 test below turns both down.
    const auto slash = id.lastIndexOf(QLatin1Char('/'));
    const auto name = id.left(slash);
    const QColor color(QLatin1Char('#') + id.mid(slash + 1));
    // Icons are square: one requested dimension sets both.
    int width = requestedSize.width() > 0 ? requestedSize.width() : requestedSize.height();
    int height = requestedSize.height() > 0 ? requestedSize.height() : width;
    if (width <= 0) {
        width = height = kNaturalEdge;
    }

    QImage image;
    if (slash > 0 && color.isValid()) {
        image = renderIcon(name, color, QSize(width, height));
    }
    if (size) {
        *size = image.isNull() ? QSize() : image.size();
    }
    return image;
}

void installIconProvider(QQmlEngine& engine)
{
    engine.addImageProvider(QString::fromLatin1(kIconProviderId), new IconProvider);
}

} // namespace zelvi
