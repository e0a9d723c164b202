// The Theme singleton: both palettes as tabled, the derived tint, and a window that follows `dark`.
#include "snippet_test.h"

#include <QColor>
#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

// One role with its expected colour in each palette, as RRGGBBAA with alpha last: the light accent
// F25C33FF and selection F25C3333 differ only in opacity, 0x33 being 51 of 255, or 20 %.
struct Role {
    const char* name;
    const char* light;
    const char* dark;
};

constexpr Role kRoles[] = {
    { "background", "FAF8F6FF", "121110FF" },
    { "surface", "FFFFFFFF", "1C1A19FF" },
    { "surfaceHover", "1C19170A", "F5F2EF0F" },
    { "surfacePressed", "1C191714", "F5F2EF1A" },
    { "border", "1C19171C", "F5F2EF1F" },
    { "text", "1C1917FF", "F5F2EFFF" },
    { "mutedText", "78716CFF", "F5F2EF94" },
    { "accent", "F25C33FF", "FF724CFF" },
    { "accentHover", "E04D25FF", "FF8563FF" },
    { "accentPressed", "C9411CFF", "EB5E38FF" },
    { "textOnAccent", "FFFFFFFF", "FFFFFFFF" },
    { "selection", "F25C3333", "FF724C3D" },
    { "focusRing", "F25C3380", "FF724CB8" },
    { "inset", "F3EFECFF", "252220FF" },
    { "raised", "FFFFFFFF", "292524FF" },
    { "field", "FFFFFFFF", "181615FF" },
    { "fieldBorder", "1C191724", "F5F2EF26" },
    { "accentFill", "F25C33FF", "FF724CFF" },
};

// Reads a role through Qt's property system. A name the object lacks gives an invalid QVariant and
// so an invalid QColor, which matches no colour in the table: a misspelt role fails instead of
// passing.
QColor colorOf(const QObject* object, const char* role)
{
    return object->property(role).value<QColor>();
}

class ThemeTest : public SnippetTest {
protected:
    void SetUp() override
    {
        // The left half shows the background and the right half the surface, so (20, 20) and (60,
        // 20) are the centres of the halves. The radius, 12 / 4 = 3, rounds only the corners and
        // stays clear of both points.
        load(R"(
            import QtQuick
            import Zelvi
            Rectangle {
                width: 80; height: 40
                color: Theme.background
                Rectangle { x: 40; width: 40; height: 40; color: Theme.surface; radius: Theme.radius / 4 }
            })");
    }
};

TEST_F(ThemeTest, BothPalettesHoldTheTabledColours)
{
    // Reading the palette objects themselves checks both without touching `dark`.
    const auto* light = theme->property("lightColors").value<QObject*>();
    const auto* dark = theme->property("darkColors").value<QObject*>();
    ASSERT_NE(light, nullptr);
    ASSERT_NE(dark, nullptr);
    for (const auto& role : kRoles) {
        EXPECT_EQ(colorOf(light, role.name), rgba(role.light)) << role.name;
        EXPECT_EQ(colorOf(dark, role.name), rgba(role.dark)) << role.name;
    }
    EXPECT_EQ(theme->property("radius").toDouble(), 12.0);
}

TEST_F(ThemeTest, RolesFollowTheDarkFlag)
{
    // Relies on the theme starting with `dark` off: nothing here sets it before this loop.
    for (const auto& role : kRoles) {
        EXPECT_EQ(colorOf(theme, role.name), rgba(role.light)) << role.name;
    }
    theme->setProperty("dark", true);
    for (const auto& role : kRoles) {
        EXPECT_EQ(colorOf(theme, role.name), rgba(role.dark)) << role.name;
    }
}

TEST_F(ThemeTest, AccentTintIsTheAccentLaidOverTheSurface)
{
    // Light: "accentFill" at alpha 31 (0.12) over white; dark: the accent at alpha 36 (0.14) over
    // 1C1A19. Each channel is a + (b - a) * alpha / 255, give or take the rounding.
    const auto light = colorOf(theme, "accentTint");
    // Green, for example: 255 + (92 - 255) * 31 / 255 is about 235.2, hence 235.
    EXPECT_PRED3(near, light, QColor(253, 235, 230), 1) << light.name().toStdString();
    theme->setProperty("dark", true);
    const auto dark = colorOf(theme, "accentTint");
    EXPECT_PRED3(near, dark, QColor(60, 38, 32), 1) << dark.name().toStdString();
}

TEST_F(ThemeTest, FlippingDarkRecoloursTheWindow)
{
    auto before = view.grab();
    EXPECT_EQ(pixelAt(before, 20, 20), rgba("FAF8F6FF"));
    EXPECT_EQ(pixelAt(before, 60, 20), rgba("FFFFFFFF"));

    theme->setProperty("dark", true);
    // The first grab is a finished image, so the new colours need a second one.
    auto after = view.grab();
    EXPECT_EQ(pixelAt(after, 20, 20), rgba("121110FF"));
    EXPECT_EQ(pixelAt(after, 60, 20), rgba("1C1A19FF"));
}

} // namespace
} // namespace zelvi::test
