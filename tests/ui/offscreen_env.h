// Pins everything a rendered picture depends on, so that UI tests and screenshots come out the
// same on every machine: the offscreen platform (unless another is asked for), the software
// renderer, a fixed scale factor, the Basic controls style and a private runtime directory, which
// is removed again when the environment goes.
#pragma once

#include <QString>

namespace zelvi::test {

class OffscreenEnvironment {
public:
    // Call before the QGuiApplication exists; `scaleFactor` as QT_SCALE_FACTOR takes it.
    explicit OffscreenEnvironment(const char* scaleFactor = "1");
    ~OffscreenEnvironment();

    OffscreenEnvironment(const OffscreenEnvironment&) = delete;
    OffscreenEnvironment& operator=(const OffscreenEnvironment&) = delete;

private:
    QString runtimeDir_;
};

} // namespace zelvi::test
