/*
 * Starts from the application's current font and replaces only its families, so the size and
 * weight set there are kept.
 */
#include "ui/ui_font.h"

#include <QGuiApplication>

namespace zelvi {

QFont uiFont()
{
    QFont font = QGuiApplication::font();
    font.setFamilies({ QStringLiteral("Inter"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans") });
    return font;
}

void applyUiFont()
{
    QGuiApplication::setFont(uiFont());
}

} // namespace zelvi
