// metricsFor's two size sets and the compact variant, in C++ and as QML reads them.
#include "quick_window.h"

#include "ui/ui_metrics.h"

#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

// Whole records are compared, so a change to a field that should have stayed the same fails too.
TEST(Metrics, PicksTheSetByTouchAndNarrowsOnlyTheCompactDesktopPad)
{
    const uiMetrics touchSet { .touch = true,
        .pad = 16,
        .titleSize = 17,
        .bodySize = 15,
        .subSize = 13,
        .pillPadV = 9,
        .pillPadH = 14,
        .iconBtnSz = 36 };
    const uiMetrics desktopSet { .touch = false,
        .pad = 16,
        .titleSize = 15,
        .bodySize = 13,
        .subSize = 12,
        .pillPadV = 6,
        .pillPadH = 12,
        .iconBtnSz = 28 };
    // The compact desktop set is a copy with one field changed, which ties its other fields to the
    // desktop set.
    auto compactDesktop = desktopSet;
    compactDesktop.pad = 12;

    const struct {
        bool touch, compact;
        uiMetrics expected;
    } cases[] = {
        { false, false, desktopSet }, // main window
        { false, true, compactDesktop }, // tray panel
        { true, false, touchSet }, // phone
        { true, true, touchSet }, // touch-screen laptop's tray panel: touch wins
    };
    // The rows have no names, so the message gives the two flags to show which one failed.
    for (const auto& c : cases) {
        EXPECT_EQ(metricsFor(c.touch, c.compact), c.expected) << "touch " << c.touch << " compact " << c.compact;
    }
}

TEST(Metrics, QmlReadsTheRecordThroughTheSingleton)
{
    QuickWindow view;
    // A snippet that fails to create leaves root() null, so the test has to stop here before
    // reading properties from it.
    ASSERT_TRUE(view.loadSnippet(R"(
        import QtQuick
        import Zelvi
        Item {
            width: 10; height: 10
            property uiMetrics panel: Metrics.metricsFor(false, true)
            property uiMetrics phone: Metrics.metricsFor(true, false)
            property real panelPad: panel.pad
            property real phoneIconButton: phone.iconBtnSz
            property bool phoneTouch: phone.touch
        })"))
        << view.errors().toStdString();
    // A pad of 12 occurs only in the compact desktop set, and a button size of 36 only in the
    // touch set, so swapped arguments would show.
    EXPECT_EQ(view.root()->property("panelPad").toDouble(), 12.0);
    EXPECT_EQ(view.root()->property("phoneIconButton").toDouble(), 36.0);
    EXPECT_TRUE(view.root()->property("phoneTouch").toBool());
}

} // namespace
} // namespace zelvi::test
