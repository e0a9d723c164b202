// A test fixture that shows one QML snippet in a QuickWindow and keeps its Theme at hand.
#pragma once

#include "quick_window.h"

#include <gtest/gtest.h>

namespace zelvi::test {

class SnippetTest : public ::testing::Test {
protected:
    // Call from SetUp; a snippet that does not load fails the test before its body runs.
    void load(const char* qml)
    {
        ASSERT_TRUE(view.loadSnippet(qml)) << view.errors().toStdString();
        theme = view.singleton("Theme");
        ASSERT_NE(theme, nullptr);
    }

    QQuickItem* item(const char* objectName) const { return findItem(view.root(), QString::fromLatin1(objectName)); }

    QuickWindow view;
    QObject* theme { nullptr };
};

} // namespace zelvi::test
