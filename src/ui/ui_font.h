// The UI's typeface: Inter, whose real Medium and SemiBold weights the views use for labels and
// titles, with Noto Sans CJK SC for Chinese (its Simplified Chinese glyph forms) and DejaVu Sans
// as the last resort. Families that are not installed are skipped by the font matcher.
#pragma once

#include <QFont>

namespace zelvi {

QFont uiFont();

// Makes uiFont() the application's default font; call after QGuiApplication exists and before
// any view is created.
void applyUiFont();

} // namespace zelvi
