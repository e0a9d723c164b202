// Desktops on lab hosts: each host gets a folder of its own with a HOME, an Xvfb display, a
// session D-Bus with a notification recorder on it, and the zelvi program on that display and
// bus, with its diagnostics on. A display listens only on its host's abstract socket and takes
// no X lock file; xclip reaches it from inside the host. Its number is still unique on the
// machine (held by a lock of our own), since the X server names its compiled keymap file by the
// display number alone: two servers of one number starting at once spoil each other's keymap.
#pragma once

#include "netns.h"

#include <memory>
#include <string>
#include <vector>

namespace zelvi::nettest {

struct DesktopPrograms {
    std::string zelvi;
    std::string notifyRecorder;
    // A StatusNotifierWatcher started before zelvi, so that zelvi finds a tray; none: no tray.
    std::string sniWatcher = {};
};

// A display number no other desktop on this machine holds, until this ends: an flock on a file
// of that number in /tmp, which is removed again.
class DisplayNumber {
public:
    DisplayNumber() = default;
    ~DisplayNumber();
    DisplayNumber(const DisplayNumber&) = delete;
    DisplayNumber& operator=(const DisplayNumber&) = delete;
    bool take(); // the lowest free number from 300 on; false when none is
    int value() const { return number_; }

private:
    int fd_ { -1 };
    int number_ { -1 };
    std::string path_;
};

struct Desktop {
    int host { 0 };
    std::string dir;
    std::string home;
    std::string display; // ":N"
    DisplayNumber displayNumber; // holds N
    std::string sessionBus;
    ChildProcess* notifier { nullptr }; // its lines: "notify app=... summary=... body=... silent=..."
    ChildProcess* watcher { nullptr }; // the sni_watcher's lines, when one runs
    ChildProcess* zelvi { nullptr }; // stdout and stderr
    // `env` with the variables zelvi runs with on this desktop, to prefix further commands with.
    std::vector<std::string> env;
};

// Empty when desktops can be started here; otherwise a sentence for GTEST_SKIP.
std::string desktopUnavailableReason();

// Starts the desktop in the host with the alias in its stored preferences; nothing, with the
// reason in *error, when a piece did not come up. The lab ends every process at the latest.
// zelviArgs go on zelvi's command line, zelviEnv ("NAME=value") into its environment.
std::unique_ptr<Desktop> startDesktop(NetnsLab& lab, int host, const std::string& dir, const std::string& alias,
    const DesktopPrograms& programs, std::string* error, const std::vector<std::string>& zelviArgs = {},
    const std::vector<std::string>& zelviEnv = {});

// Preferences naming the node (and an endpoint it knows), stored where the Linux shell reads them.
void storeAlias(const std::string& dataDir, const std::string& alias, const std::string& endpoint = {});

// The clipboard of the desktop's display in the target ("" for text), as `xclip -o` prints it.
CommandResult readClipboard(const NetnsLab& lab, const Desktop& d, const std::string& target = {});
// Waits until the clipboard of the desktop holds exactly `expected`.
bool waitForClipboard(const NetnsLab& lab, const Desktop& d, const std::string& expected, Deadline deadline,
    const std::string& target = {});
// `xclip -quiet` putting the file on the desktop's clipboard; it ends when another program takes it.
ChildProcess& setClipboard(NetnsLab& lab, const Desktop& d, const std::string& file, const std::string& target = {});

// Reads lines until one contains the text.
bool hasLine(ChildProcess& p, Deadline deadline, const std::string& text);
// Every line read so far, indented, and the file's text when a path is given.
std::string dump(const ChildProcess& p, const std::string& errPath = {});

} // namespace zelvi::nettest
