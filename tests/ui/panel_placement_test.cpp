// Where the tray panel drops: beside the tray item on the side away from the nearest screen edge,
// else beside the pointer, else centred; always inside the screen's free area, 4 px clear of it.
#include "ui/panel_placement.h"

#include <gtest/gtest.h>

namespace zelvi {
namespace {

constexpr QSize kPanel { 376, 470 };
// A 1920 x 1080 screen with a 32 px bar at the top (the free area starts below it).
const QRect kTopBar { 0, 32, 1920, 1048 };
// The same screen with a 48 px bar at the bottom.
const QRect kBottomBar { 0, 0, 1920, 1032 };

TEST(PanelPlacement, OpensAwayFromTheNearestEdgeOfTheTrayOrPointer)
{
    const struct {
        const char* what;
        QRect available;
        std::optional<QRect> tray;
        std::optional<QPoint> cursor;
        QPoint expected;
    } cases[] = {
        // Centred under an item in the middle of a top bar (its centre pixel is 961), 4 px below the bar.
        { "tray in a top bar", kTopBar, QRect(950, 4, 24, 24), std::nullopt, QPoint(961 - 188, 32 + 4) },
        // Clamped to the right edge, 4 px in.
        { "tray at the top right", kTopBar, QRect(1890, 4, 24, 24), std::nullopt, QPoint(1920 - 4 - 376, 36) },
        // Above a bottom bar.
        { "tray in a bottom bar", kBottomBar, QRect(1800, 1040, 24, 24), std::nullopt,
            QPoint(1920 - 4 - 376, 1032 - 4 - 470) },
        // Beside a bar on the left edge, vertically centred on the item.
        { "tray in a left bar", QRect(48, 0, 1872, 1080), QRect(12, 500, 24, 24), std::nullopt,
            QPoint(48 + 4, 511 - 235) },
        // No geometry from the tray (D-Bus trays): the pointer that clicked it.
        { "pointer near the top", kTopBar, std::nullopt, QPoint(1000, 40), QPoint(1000 - 188, 41 + 4) },
        { "pointer near the right", kTopBar, std::nullopt, QPoint(1900, 600), QPoint(1900 - 4 - 376, 600 - 235) },
        // An invalid tray geometry counts as none.
        { "empty tray geometry", kTopBar, QRect(), QPoint(1000, 40), QPoint(812, 45) },
        // Neither (Wayland): centred in the free area.
        { "nothing known", kTopBar, std::nullopt, std::nullopt, QPoint(960 - 188, 32 + 524 - 235) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(panelPosition(kPanel, c.available, c.tray, c.cursor), c.expected) << c.what;
}

TEST(PanelPlacement, StaysInsideTheFreeAreaWhereverTheAnchorIs)
{
    const QRect small(0, 0, 800, 600);
    for (const QPoint cursor :
        { QPoint(0, 0), QPoint(799, 0), QPoint(0, 599), QPoint(799, 599), QPoint(400, 300), QPoint(-50, 2000) }) {
        const QPoint p = panelPosition(kPanel, small, std::nullopt, cursor);
        const QRect placed(p, kPanel);
        EXPECT_TRUE(small.adjusted(4, 4, -4, -4).contains(placed)) << cursor.x() << "," << cursor.y();
    }
}

} // namespace
} // namespace zelvi
