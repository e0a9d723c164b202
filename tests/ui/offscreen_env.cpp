/*
 * Sets the process environment that Qt reads at startup, and makes a private runtime directory
 * that the destructor deletes with its contents.
 */
#include "offscreen_env.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace zelvi::test {

OffscreenEnvironment::OffscreenEnvironment(const char* scaleFactor)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Without this the offscreen platform tries its GLX variant first.
    setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QT_SCALE_FACTOR", scaleFactor, 1);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);

    std::string dir = QDir::tempPath().toStdString() + "/zelvi-ui-XXXXXX";
    // mkdtemp writes the unique name into dir itself. If it fails, runtimeDir_ stays empty and the
    // destructor removes nothing.
    if (mkdtemp(dir.data())) {
        runtimeDir_ = QString::fromStdString(dir);
        QFile::setPermissions(runtimeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
}

OffscreenEnvironment::~OffscreenEnvironment()
{
    if (!runtimeDir_.isEmpty()) {
        QDir(runtimeDir_).removeRecursively();
    }
}

} // namespace zelvi::test
