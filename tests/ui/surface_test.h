// A test fixture around a SurfaceStage: the surface shown on the fake shell, and short ways to
// look at its items by element id.
#pragma once

#include "surface_stage.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace zelvi::test {

class SurfaceTest : public ::testing::Test {
protected:
    // Shows the surface; a surface that does not load fails the test before its body goes on.
    void start(StageOptions options = {})
    {
        stage.reset();
        stage = std::make_unique<SurfaceStage>(std::move(options));
        ASSERT_TRUE(stage->show()) << stage->errors().toStdString();
        stage->settle();
    }

    ZelviApp& app() { return *stage->app; }
    shell::FakeShell& fake() { return stage->fake; }
    QQuickWindow& window() { return stage->view.window(); }

    // The item, after pending changes were laid out; a missing item fails the test.
    QQuickItem* item(const std::string& objectName)
    {
        stage->settle();
        auto* found = stage->item(QString::fromStdString(objectName));
        EXPECT_NE(found, nullptr) << objectName << " is missing";
        return found;
    }
    // Present and shown.
    bool shown(const std::string& objectName)
    {
        stage->settle();
        auto* found = stage->item(QString::fromStdString(objectName));
        return found && found->isVisible();
    }
    std::string text(const std::string& objectName)
    {
        auto* found = item(objectName);
        return found ? found->property("text").toString().toStdString() : std::string();
    }
    bool enabled(const std::string& objectName)
    {
        auto* found = item(objectName);
        return found && found->isEnabled();
    }
    void click(const std::string& objectName)
    {
        auto* found = item(objectName);
        ASSERT_NE(found, nullptr);
        const QPoint centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2)).toPoint();
        QTest::mousePress(&window(), Qt::LeftButton, {}, centre);
        stage->settle();
        QTest::mouseRelease(&window(), Qt::LeftButton, {}, centre, 20);
        stage->settle();
    }
    // The colour drawn at `point` of the item (its centre by default).
    QColor colorAt(const std::string& objectName, std::optional<QPointF> point = {})
    {
        auto* found = item(objectName);
        if (!found)
            return {};
        return stage->view.colorAt(found, point.value_or(QPointF(found->width() / 2, found->height() / 2)));
    }

    std::unique_ptr<SurfaceStage> stage;
};

// The hex NodeID of samplePeer(…, digit).
inline std::string hexOf(char digit)
{
    return std::string(32, digit);
}

} // namespace zelvi::test
