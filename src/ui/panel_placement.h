// Where the tray panel drops: beside the tray item when the tray tells its place, else beside the
// pointer (which just clicked the item or is where the user looks), on the side of the nearer
// screen edge, kept 4 px clear of that edge and inside the screen's free area. Without either
// (Wayland places windows itself) the panel is centred.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace zelvi {

inline constexpr int kPanelEdgeGap = 4;

// available: the free area of the screen the anchor is on; tray: the tray item's geometry when
// valid; cursor: the pointer when it can be known. The panel's top left corner.
QPoint panelPosition(QSize panel, QRect available, std::optional<QRect> tray, std::optional<QPoint> cursor);

} // namespace zelvi
