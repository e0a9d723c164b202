// Helpers of the application core's tests: waiting for a condition while the event loop runs,
// and an application object on the fake shell whose link stays on loopback.
#pragma once

#include "app/zelvi_app.h"
#include "shell/fake/fake_shell.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvi::testing {

// Runs the event loop until pred holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Lets every event that is already queued run (effects, answers of the fake shell).
void settle();

// A Bus that listens on loopback only, finds peers through the named endpoints and sends
// nothing to the LAN.
AppOptions loopbackLink(std::vector<std::string> endpoints = {});

// A PNG of w x h pixels in one colour.
zelvipipe::Bytes pngOf(int w, int h);

// Every toast the application showed, in order, as "type: title / description".
struct ToastLog {
    explicit ToastLog(Toaster* t);
    std::vector<std::string> shown;
};

// The fake shell's storage as the next start would read it.
struct StoredState {
    std::optional<std::string> prefs;
    std::optional<std::string> feed;
};
StoredState stored(const shell::FakeShell& shell);

} // namespace zelvi::testing
