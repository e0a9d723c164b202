// Serves the Lucide icons to QML as image://icon/NAME/COLOR, COLOR being the colour's hex digits
// (RRGGBB or AARRGGBB, no "#"): each icon is drawn from its currentColor SVG in that colour at the
// requested pixel size. Recolouring here rather than with a shader effect keeps icons visible in
// the software renderer. Icons live in the resources under :/icons, compiled from the pinned
// lucide-static package at build time.
#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

namespace zelvi {

inline constexpr auto kIconProviderId = "icon";

// The icon `name` in `color` filling `pixels`; a null image for an unknown name.
QImage renderIcon(const QString& name, const QColor& color, QSize pixels);

class IconProvider final : public QQuickImageProvider {
public:
    IconProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Hands `engine` an IconProvider under kIconProviderId; the engine owns it.
void installIconProvider(QQmlEngine& engine);

} // namespace zelvi
