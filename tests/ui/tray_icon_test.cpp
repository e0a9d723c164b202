// The tray icon: glyph colour by appearance, status dot colour by peers, the ring that frees the dot.
#include "ui/tray_icon.h"

#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

TEST(TrayIcon, DotAndGlyphFollowPeersAndAppearance)
{
    const struct {
        int edge;
        bool dark, peers;
    } cases[] = {
        { 22, false, false },
        { 22, true, true },
        { 64, false, true },
        { 64, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edge << " px, dark " << c.dark << ", peers " << c.peers);
        const auto image = drawTrayIcon(c.edge, c.dark, c.peers);
        ASSERT_EQ(image.size(), QSize(c.edge, c.edge));
        const double unit = c.edge / 22.0;
        const auto at = [&](double x, double y) { return image.pixelColor(int(x * unit), int(y * unit)); };

        // The dot's centre, on the 22-unit grid at (18, 18).
        EXPECT_EQ(at(18, 18), c.peers ? QColor(0x28, 0xCD, 0x41) : QColor(0xFF, 0x9F, 0x0A));
        // A point on the glyph's upper arm.
        EXPECT_EQ(at(8, 7.3), c.dark ? QColor(Qt::white) : QColor(Qt::black));
        // The lower arm runs into the ring around the dot, which is cut clear.
        EXPECT_EQ(at(18.05, 14.6).alpha(), 0);
        // Outside the glyph the icon is transparent.
        EXPECT_EQ(at(1, 20).alpha(), 0);
    }
}

TEST(TrayIcon, IconCarriesTheSizesTraysAskFor)
{
    const auto sizes = renderTrayIcon(false, true).availableSizes();
    for (const int edge : { 22, 44, 64 }) {
        EXPECT_TRUE(sizes.contains(QSize(edge, edge))) << edge;
    }
}

} // namespace
} // namespace zelvi::test
