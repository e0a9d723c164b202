// The UI font reaches plain texts and the stock controls alike.
#include "quick_window.h"

#include <QFontInfo>
#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

// Relies on main() having called applyUiFont() before the tests run; the snippet itself names no
// font family.
TEST(UiFont, TextsAndControlsUseInter)
{
    QuickWindow view;
    ASSERT_TRUE(view.loadSnippet(R"(
        import QtQuick
        import QtQuick.Controls
        Item {
            width: 200; height: 80
            Text { objectName: "label"; text: "Zelvi"; font.pixelSize: 13; font.weight: Font.DemiBold }
            Button { objectName: "button"; y: 30; text: "Send" }
        })"))
        << view.errors().toStdString();
    for (const auto* name : { "label", "button" }) {
        auto* item = findItem(view.root(), QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        // QFontInfo tells the family really matched, where QFont would only repeat the one asked
        // for, so a fallback font fails here.
        EXPECT_EQ(QFontInfo(item->property("font").value<QFont>()).family().toStdString(), "Inter") << name;
    }
}

} // namespace
} // namespace zelvi::test
