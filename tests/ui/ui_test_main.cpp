// The UI tests run offscreen in one QGuiApplication, with the UI font and a pinned environment.
#include "offscreen_env.h"

#include "ui/ui_font.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    zelvi::test::OffscreenEnvironment environment;
    QGuiApplication app(argc, argv);
    zelvi::applyUiFont();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
