// Draws the tray item: the mark's glyph with a status dot, green while a peer is connected and
// orange while none is. Tray hosts show square icons of about 22 px, so the dot sits as a badge on
// the glyph's lower right corner, cut free of it by a thin transparent ring, rather than beside it.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

namespace zelvi {

inline constexpr QColor kPeerDotGreen { 0x28, 0xCD, 0x41 };
inline constexpr QColor kSearchingDotOrange { 0xFF, 0x9F, 0x0A };

// The tray icon as a square image of `edge` pixels: the white glyph when `darkAppearance`, else the
// black one; the dot green when `peersPresent`, else orange.
QImage drawTrayIcon(int edge, bool darkAppearance, bool peersPresent);

// The tray icon with the 22, 44 and 64 px images that desktop trays ask for.
QIcon renderTrayIcon(bool darkAppearance, bool peersPresent);

} // namespace zelvi
