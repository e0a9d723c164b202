#include "ui/file_drag.h"

#include "ui/icon_provider.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

namespace zelvi {

namespace {

constexpr int kPictureEdge = 32;

} // namespace

QMimeData* FileDrag::mimeDataFor(const QString& path)
{
    auto* data = new QMimeData;
    data->setUrls({ QUrl::fromLocalFile(path) });
    return data;
}

bool FileDrag::start(QQuickItem* source, const QString& path)
{
    if (!source || path.isEmpty())
        return false;
    auto* drag = new QDrag(source);
    drag->setMimeData(mimeDataFor(path));
    const qreal ratio = source->window() ? source->window()->devicePixelRatio() : 1.0;
    const int pixels = qRound(kPictureEdge * ratio);
    QPixmap picture
        = QPixmap::fromImage(renderIcon(QStringLiteral("file"), QColor(0x78, 0x71, 0x6C), { pixels, pixels }));
    if (!picture.isNull()) {
        picture.setDevicePixelRatio(ratio);
        drag->setPixmap(picture);
        drag->setHotSpot({ kPictureEdge / 2, kPictureEdge / 2 });
    }
    // Qt deletes the drag once it is over, or keeps it while the platform may still hand its data
    // to the target.
    const bool dropped = drag->exec(Qt::CopyAction) != Qt::IgnoreAction;
    // The platform took the button's release for the drop; without it the source would stay
    // pressed.
    source->ungrabMouse();
    return dropped;
}

} // namespace zelvi
