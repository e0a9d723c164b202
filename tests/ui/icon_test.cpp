// Lucide icons drawn in a colour by the provider, and our artwork from the resources.
#include "quick_window.h"

#include "ui/icon_provider.h"
#include "ui/svg_image.h"

#include <QDir>
#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

// The icons are compiled in as Qt resources, so their directory exists only in a build that had
// them.
bool haveIcons()
{
    return QDir(QStringLiteral(":/icons")).exists();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; it has to
// expand in the test body to end the test.
#define REQUIRE_ICONS()                                                                                                \
    if (!haveIcons()) {                                                                                                \
        GTEST_SKIP() << "built without the Lucide icons; run scripts/setup";                                           \
    }

// The share of pixels that carry any coverage.
double coverage(const QImage& image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            covered += image.pixelColor(x, y).alpha() > 0;
        }
    }
    // The cast comes first, as integer division would give 0 for any partly covered image. The
    // image must not be empty; callers assert that it is not null before they ask.
    return double(covered) / (image.width() * image.height());
}

TEST(Icons, OneIconInTwoColours)
{
    REQUIRE_ICONS();
    // "x" is two diagonals: its centre is covered, its corners are not.
    const auto red = renderIcon(QStringLiteral("x"), QColor(0xF2, 0x5C, 0x33), QSize(48, 48));
    const auto blue = renderIcon(QStringLiteral("x"), QColor(0x20, 0x40, 0xE0), QSize(48, 48));
    ASSERT_EQ(red.size(), QSize(48, 48));
    ASSERT_EQ(blue.size(), QSize(48, 48));
    EXPECT_EQ(red.pixelColor(24, 24), QColor(0xF2, 0x5C, 0x33));
    EXPECT_EQ(blue.pixelColor(24, 24), QColor(0x20, 0x40, 0xE0));
    EXPECT_EQ(red.pixelColor(2, 2).alpha(), 0);
    // The middle of the top edge is clear as well, which tells an "x" from a plus sign.
    EXPECT_EQ(red.pixelColor(24, 2).alpha(), 0);

    // A translucent colour (the dark palette's muted text) keeps its alpha on the strokes.
    const auto muted = renderIcon(QStringLiteral("x"), QColor(0xF5, 0xF2, 0xEF, 0x94), QSize(48, 48));
    // The alpha may be off by one from rounding.
    EXPECT_NEAR(muted.pixelColor(24, 24).alpha(), 0x94, 1);
}

TEST(Icons, EveryBundledIconRenders)
{
    REQUIRE_ICONS();
    const auto names = QDir(QStringLiteral(":/icons")).entryList({ QStringLiteral("*.svg") });
    EXPECT_GE(names.size(), 16);
    for (const auto& file : names) {
        // Drops the four characters of ".svg": "copy.svg" becomes "copy", the name renderIcon
        // takes.
        const auto name = file.chopped(4);
        const auto image = renderIcon(name, Qt::black, QSize(24, 24));
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // Guards against an icon that loads but draws next to nothing: 5 percent of 24 * 24 = 576
        // pixels is 28.8, so at least 29 must be covered.
        EXPECT_GT(coverage(image), 0.05) << name.toStdString();
    }
}

TEST(Icons, ProviderParsesNameAndColourAndRefusesTheRest)
{
    REQUIRE_ICONS();
    IconProvider provider;
    QSize size;
    // The id is a name, a slash and a hex colour, here with the alpha first. A requested height of
    // 0 is filled in from the width, giving 32x32.
    const auto image = provider.requestImage(QStringLiteral("x/ff2040e0"), &size, QSize(32, 0));
    EXPECT_EQ(size, QSize(32, 32));
    EXPECT_EQ(image.pixelColor(16, 16), QColor(0x20, 0x40, 0xE0));
    // With no requested size the provider falls back to 24x24.
    EXPECT_EQ(provider.requestImage(QStringLiteral("x/80000000"), &size, {}).size(), QSize(24, 24));

    // In order: an unknown name, a colour that is not hex, no colour at all, an empty name, and a
    // path that climbs out of the icon directory to artwork that does exist. Each must give a null
    // image and an invalid size.
    for (const auto* id : { "no-such-icon/000000", "x/nothex", "x", "/000000", "../Zelvi/artwork/mark/000000" }) {
        EXPECT_TRUE(provider.requestImage(QString::fromLatin1(id), &size, QSize(24, 24)).isNull()) << id;
        EXPECT_FALSE(size.isValid()) << id;
    }
}

TEST(Icons, IconItemDrawsInTheThemeColour)
{
    REQUIRE_ICONS();
    QuickWindow view;
    ASSERT_TRUE(view.loadSnippet(R"(
        import QtQuick
        import Zelvi
        Rectangle {
            width: 40; height: 40
            color: Theme.background
            Icon { x: 4; y: 4; name: "x"; size: 32; color: Theme.accent }
        })"))
        << view.errors().toStdString();
    // The icon starts at 4 and is 32 wide, so 4 + 16 = 20 is its centre, where the strokes cross.
    EXPECT_EQ(pixelAt(view.grab(), 20, 20), QColor(0xF2, 0x5C, 0x33));
    auto* theme = view.singleton("Theme");
    ASSERT_NE(theme, nullptr);
    theme->setProperty("dark", true);
    // The same item must be redrawn in the dark accent, which shows that its colour follows the
    // theme after loading.
    EXPECT_EQ(pixelAt(view.grab(), 20, 20), QColor(0xFF, 0x72, 0x4C));
}

TEST(Artwork, MarkAndTrayGlyphsRender)
{
    // No icon check is needed here: the artwork lies under a different resource path from the
    // Lucide icons.
    for (const auto* path : { ":/Zelvi/artwork/mark.svg", ":/Zelvi/artwork/tray-glyph-black.svg",
             ":/Zelvi/artwork/tray-glyph-white.svg" }) {
        const auto image = renderSvg(QString::fromLatin1(path), QSize(44, 44));
        ASSERT_FALSE(image.isNull()) << path;
        EXPECT_GT(coverage(image), 0.1) << path;
    }
    // The mark: the orange tile with the white arrow Z through its centre, and clear corners.
    const auto mark = renderSvg(QStringLiteral(":/Zelvi/artwork/mark.svg"), QSize(160, 160));
    EXPECT_EQ(mark.pixelColor(80, 80), QColor(Qt::white));
    // Straight above the centre, on the tile but off the arrow. Only loose bounds are set, strong
    // red and little blue, so the exact shade of orange may vary.
    const auto tile = mark.pixelColor(80, 20);
    EXPECT_GT(tile.red(), 0xE0);
    EXPECT_LT(tile.blue(), 0x60);
    EXPECT_EQ(mark.pixelColor(1, 1).alpha(), 0);
}

} // namespace
} // namespace zelvi::test
