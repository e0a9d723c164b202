// Toggle, Field and ProgressLine: their palette colours, keys and accessible names.
#include "snippet_test.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

// The root is painted with Theme.inset because the translucent track and border colours are
// checked as blends over it: F3EFEC in the light palette, 252220 in the dark one. The toggles
// property counts toggled signals, so a test can check the signal apart from the checked state.
constexpr auto kInputs = R"(
    import QtQuick
    import Zelvi
    Rectangle {
        width: 240; height: 120
        color: Theme.inset
        readonly property uiMetrics m: Metrics.metricsFor(false, false)
        property int toggles: 0
        Toggle { objectName: "toggle"; x: 10; y: 10; text: "Allow incoming transfers"; onToggled: toggles++ }
        Field { objectName: "field"; x: 10; y: 40; width: 200; metrics: m; placeholderText: "Type text" }
        ProgressLine { objectName: "bar"; x: 10; y: 100; width: 200; value: 40 }
    })";

class InputsTest : public SnippetTest {
protected:
    void SetUp() override { load(kInputs); }
};

TEST_F(InputsTest, ToggleTrackIsTheAccentWhenOn)
{
    auto* toggle = item("toggle");
    auto* track = findItem(toggle, "toggle-track");
    ASSERT_NE(track, nullptr);
    // The track's left end, which the handle never covers.
    const auto trackColor = [&] { return view.colorAt(track, QPointF(1.5, track->height() / 2)); };
    // The off colour is translucent. Its red is 0x1C at alpha 0x2E over 0xF3, about 28 * 0.18 +
    // 243 * 0.82 = 204.
    EXPECT_PRED3(near, trackColor(), over(rgba("1C19172E"), rgba("F3EFECFF")), 2);

    // mouseClick takes window coordinates, so the point inside the track is mapped to the scene
    // first.
    QTest::mouseClick(&view.window(), Qt::LeftButton, {}, track->mapToScene(QPointF(17, 10)).toPoint());
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_PRED3(near, trackColor(), rgba("F25C33FF"), 2);
    theme->setProperty("dark", true);
    EXPECT_PRED3(near, trackColor(), rgba("FF724CFF"), 2);
    // One click gives one signal, and the palette change adds none.
    EXPECT_EQ(view.root()->property("toggles").toInt(), 1);
}

TEST_F(InputsTest, ToggleFlipsOnSpaceAndReturn)
{
    auto* toggle = item("toggle");
    // Key events go to the item with active focus, so without this line neither key would reach
    // the toggle.
    toggle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view.window(), Qt::Key_Space);
    EXPECT_TRUE(toggle->property("checked").toBool());
    QTest::keyClick(&view.window(), Qt::Key_Return);
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(view.root()->property("toggles").toInt(), 2);
}

TEST_F(InputsTest, FieldBorderBecomesTheFocusRing)
{
    auto* field = item("field");
    const auto fill = [&] { return view.colorAt(field, QPointF(4, field->height() / 2)); };
    // Half a point down falls in the field's topmost pixel row, where the border is.
    const auto border = [&] { return view.colorAt(field, QPointF(field->width() / 2, 0.5)); };
    EXPECT_PRED3(near, fill(), rgba("FFFFFFFF"), 2);
    // The border is drawn over what lies under the field, the card's "inset" here.
    EXPECT_PRED3(near, border(), over(rgba("1C191724"), rgba("F3EFECFF")), 2);

    field->forceActiveFocus();
    // At alpha 0x80 the ring's green, 92 over 239, comes to 165.
    EXPECT_PRED3(near, border(), over(rgba("F25C3380"), rgba("F3EFECFF")), 2);
    theme->setProperty("dark", true);
    EXPECT_PRED3(near, fill(), rgba("181615FF"), 2);
    EXPECT_PRED3(near, border(), over(rgba("FF724CB8"), rgba("252220FF")), 2);

    // The field still has active focus from above, so the window passes these keys to it.
    for (const char c : { 'h', 'i' }) {
        QTest::keyClick(&view.window(), c);
    }
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hi"));
    EXPECT_EQ(field->property("placeholderTextColor").value<QColor>(), rgba("F5F2EF94"));
}

TEST_F(InputsTest, ProgressFillsUpToItsValue)
{
    auto* bar = item("bar");
    EXPECT_EQ(bar->height(), 6.0);
    // A value of 40 fills 80 of the 200 points, so 70 lies in the fill and 90 on the bare track.
    EXPECT_PRED3(near, view.colorAt(bar, QPointF(70, 3)), rgba("F25C33FF"), 2); // 35% along
    EXPECT_PRED3(near, view.colorAt(bar, QPointF(90, 3)), over(rgba("1C19171A"), rgba("F3EFECFF")), 2); // 45%
    bar->setProperty("value", 100);
    EXPECT_PRED3(near, view.colorAt(bar, QPointF(190, 3)), rgba("F25C33FF"), 2);
}

} // namespace
} // namespace zelvi::test
