// The button forms and the peer pill: fills per state in both palettes, keys, names, eliding.
#include "snippet_test.h"

#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

// Each form on a surface-coloured card, one per row, 40 points apart.
constexpr auto kButtons = R"(
    import QtQuick
    import Zelvi
    Rectangle {
        width: 240; height: 200
        color: Theme.surface
        readonly property uiMetrics m: Metrics.metricsFor(false, false)
        property int clicks: 0
        PrimaryButton { objectName: "primary"; y: 0; metrics: m; text: "Choose Files"; iconName: "plus"; onClicked: clicks++ }
        SecondaryButton { objectName: "secondary"; y: 40; metrics: m; text: "Paste & Send"; iconName: "clipboard-paste" }
        IconButton { objectName: "plain"; y: 80; metrics: m; text: "Settings"; iconName: "settings" }
        IconButton { objectName: "round"; y: 120; metrics: m; text: "Copy"; iconName: "copy"; round: true; edge: 32 }
        PeerPill { objectName: "pill"; y: 160; metrics: m; text: "Pixel 8" }
    })";

// The scene is loaded afresh for each test, so clicks, focus, width and selection do not carry
// over.
class ButtonsTest : public SnippetTest {
protected:
    void SetUp() override { load(kButtons); }

    // The fill at the button's left padding, half way down, where neither label nor icon reaches.
    QColor fillOf(const char* name)
    {
        auto* button = item(name);
        // view.colorAt takes a point in the item's own coordinates; x = 4 is inside the padding at
        // the buttons' left edge.
        return view.colorAt(button, QPointF(4, button->height() / 2));
    }
};

TEST_F(ButtonsTest, FillsFollowStateAndPalette)
{
    // The values show up as numbers in the failure trace: 0 is Rest, 3 is Disabled.
    enum State { Rest, Hover, Pressed, Disabled };
    struct Case {
        const char* button;
        State state;
        QColor light, dark; // as drawn on the surface colour
    };
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor darkSurface(0x1C, 0x1A, 0x19);
    // Colours are written RRGGBBAA. Translucent fills are blended by hand onto what lies beneath:
    // 66 is 102/255 = 0.4, so F25C33 over white comes to about FABEAD. The round button has an
    // opaque fill of its own, so its hover and pressed tints are blended over that fill and not
    // over the card.
    const Case cases[] = {
        { "primary", Rest, rgba("F25C33FF"), rgba("FF724CFF") },
        { "primary", Hover, rgba("E04D25FF"), rgba("FF8563FF") },
        { "primary", Pressed, rgba("C9411CFF"), rgba("EB5E38FF") },
        { "primary", Disabled, over(rgba("F25C3366"), white), over(rgba("FF724C66"), darkSurface) },
        { "secondary", Rest, over(rgba("1C191714"), white), over(rgba("F5F2EF14"), darkSurface) },
        { "secondary", Hover, over(rgba("1C19171F"), white), over(rgba("F5F2EF1F"), darkSurface) },
        { "secondary", Pressed, over(rgba("1C19172E"), white), over(rgba("F5F2EF2E"), darkSurface) },
        { "plain", Rest, white, darkSurface },
        { "plain", Hover, over(rgba("1C191714"), white), over(rgba("F5F2EF14"), darkSurface) },
        { "plain", Pressed, over(rgba("1C191724"), white), over(rgba("F5F2EF24"), darkSurface) },
        { "round", Rest, rgba("F3EFECFF"), rgba("252220FF") },
        { "round", Hover, over(rgba("1C191714"), rgba("F3EFECFF")), over(rgba("F5F2EF14"), rgba("252220FF")) },
        { "round", Pressed, over(rgba("1C191724"), rgba("F3EFECFF")), over(rgba("F5F2EF24"), rgba("252220FF")) },
    };
    for (const bool dark : { false, true }) {
        // The palette is switched on the live scene, so the second pass also checks that existing
        // buttons follow the change.
        theme->setProperty("dark", dark);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.button << " state " << c.state << (dark ? " dark" : " light"));
            auto* button = item(c.button);
            ASSERT_NE(button, nullptr);
            // Mouse events go to the window, so the button's centre is mapped to scene coordinates
            // first.
            const auto centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
            button->setEnabled(c.state != Disabled);
            // For Rest and Disabled the pointer is parked in the far corner of the 240 by 200
            // card, below the buttons under test. Without this the hover of the previous case
            // would last into the next one.
            QTest::mouseMove(&view.window(), c.state == Hover || c.state == Pressed ? centre : QPoint(230, 190));
            if (c.state == Pressed) {
                QTest::mousePress(&view.window(), Qt::LeftButton, {}, centre);
            }
            // Sampled while the mouse button is still down, since the pressed fill is gone after
            // the release. The release then comes before the next case, so no press is left open.
            const auto actual = fillOf(c.button);
            if (c.state == Pressed) {
                QTest::mouseRelease(&view.window(), Qt::LeftButton, {}, centre);
            }
            const auto expected = dark ? c.dark : c.light;
            // Each channel may be off by 2, which leaves room for rounding in the blending.
            EXPECT_PRED3(near, actual, expected, 2)
                << actual.name().toStdString() << " vs " << expected.name().toStdString();
            button->setEnabled(true);
        }
    }
}

TEST_F(ButtonsTest, ReturnAndSpacePressAFocusedButtonUnlessDisabled)
{
    auto* primary = item("primary");
    // Focus is given with the Tab reason, as if reached by keyboard. The key events below go to
    // the window, which passes them to the focused item.
    primary->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(primary->hasActiveFocus());
    QTest::keyClick(&view.window(), Qt::Key_Return);
    QTest::keyClick(&view.window(), Qt::Key_Space);
    EXPECT_EQ(view.root()->property("clicks").toInt(), 2);

    primary->setEnabled(false);
    QTest::keyClick(&view.window(), Qt::Key_Return);
    // Still 2: the key sent to the disabled button must not add a click.
    EXPECT_EQ(view.root()->property("clicks").toInt(), 2);
}

TEST_F(ButtonsTest, IconButtonsShowNoLabelButAreNamedByIt)
{
    auto* plain = item("plain");
    EXPECT_EQ(plain->width(), 28.0); // the desktop set's icon button edge
    EXPECT_EQ(plain->height(), 28.0);
    // The text property stays set although it is not drawn.
    EXPECT_EQ(plain->property("text").toString(), QStringLiteral("Settings"));
    // Only the icon is drawn: the label text item stays hidden.
    for (auto* child : plain->property("contentItem").value<QQuickItem*>()->childItems().first()->childItems()) {
        // Asking a child without a text property, such as an icon, gives an invalid variant, so
        // such children are passed over.
        if (child->property("text").isValid()) {
            EXPECT_FALSE(child->isVisible());
        }
    }
}

TEST_F(ButtonsTest, PillIsTintedAndBorderedWhenSelected)
{
    auto* pill = item("pill");
    // y = 0.5 is the middle of a one point line along the top edge, and the horizontal centre
    // keeps clear of the rounded ends. Being a lambda, it samples again at each call and so sees
    // the later changes.
    const auto border = [&] { return view.colorAt(pill, QPointF(pill->width() / 2, 0.5)); };
    EXPECT_PRED3(near, fillOf("pill"), rgba("FFFFFFFF"), 2);
    // The unselected border is translucent: 1C is 28/255, about 11 percent, which over white gives
    // a grey near E6E6E6.
    EXPECT_PRED3(near, border(), over(rgba("1C19171C"), rgba("FFFFFFFF")), 2);
    EXPECT_PRED3(near, view.colorAt(findItem(pill, "pill-dot"), QPointF(4, 4)), rgba("28CD41FF"), 2);

    pill->setProperty("selected", true);
    EXPECT_PRED3(near, fillOf("pill"), rgba("FDEBE6FF"), 2);
    EXPECT_PRED3(near, border(), rgba("F25C33FF"), 2);
    // The pill is still selected here, so the last two checks cover the selected look in the dark
    // palette.
    theme->setProperty("dark", true);
    EXPECT_PRED3(near, fillOf("pill"), rgba("3C2620FF"), 2);
    EXPECT_PRED3(near, border(), rgba("FF724CFF"), 2);
}

TEST_F(ButtonsTest, LongLabelsElideInANarrowPill)
{
    auto* pill = item("pill");
    auto* label = findItem(pill, "pill-label");
    pill->setProperty("text", QStringLiteral("A very long device name that does not fit"));
    // With no width set, the pill grows with its text, so even this long name is shown whole.
    EXPECT_FALSE(label->property("truncated").toBool());
    pill->setWidth(120);
    // The new width reaches the label when the window is polished; the checks below have to wait
    // for that.
    QQuickTest::qWaitForPolish(&view.window());
    EXPECT_TRUE(label->property("truncated").toBool());
    // The label's right edge, in pill coordinates, must stop before the 12 points of right
    // padding: 120 - 12 = 108, plus half a point for rounding.
    EXPECT_LE(label->mapToItem(pill, QPointF(label->width(), 0)).x(), 120 - 12 + 0.5);
}

} // namespace
} // namespace zelvi::test
