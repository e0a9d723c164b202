// The desktop program on a desktop of its own (an X display, a session bus with a tray watcher
// and a notification server, in a lab host): the tray item as a tray host reads it over D-Bus,
// its menu, the alt+space panel, the one main window, the quit policy with and without a tray,
// files handed to the running program, the login start and a stale instance socket.
#include "cli_events.h"
#include "cli_lab_args.h"
#include "desktop_lab.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zelvi::nettest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOrange = "dot=#ff9f0a";
constexpr const char* kGreen = "dot=#28cd41";

struct Window {
    std::string id;
    int width { 0 };
    int height { 0 };
    bool isMain() const { return width == 430 && height == 540; }
    bool isPanel() const { return width == 376 && height == 470; }
};

class DesktopPresence : public ::testing::Test {
protected:
    zelvipipe::testing::TempDir dir;
    std::unique_ptr<NetnsLab> lab;
    std::unique_ptr<Desktop> desk;
    std::string trayService;
    // The menu's entries in order, as "ID:LABEL" ("ID:-" for a separator).
    std::vector<std::string> menu;

    // The lab and the desktop on host 1; with a tray, waits for the item to register and show
    // its menu.
    void start(
        int hosts, bool withTray, const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {})
    {
        if (auto why = NetnsLab::unavailableReason(); !why.empty())
            GTEST_SKIP() << why;
        if (auto why = desktopUnavailableReason(); !why.empty())
            GTEST_SKIP() << why;
        if (!runCommand({ "sh", "-c", "command -v xdotool" }).ok())
            GTEST_SKIP() << "xdotool is not installed; skipped";
        std::string err;
        lab = NetnsLab::create(hosts, &err);
        ASSERT_TRUE(lab) << "cannot build the lab: " << err;
        const DesktopPrograms programs { ZELVI_PATH, NOTIFY_RECORDER_PATH, withTray ? SNI_WATCHER_PATH : "" };
        desk = startDesktop(*lab, 1, dir / "desk", "desk1", programs, &err, args, env);
        ASSERT_TRUE(desk) << err;
        ASSERT_TRUE(hasLine(*desk->zelvi, after(20s), "instance: listening")) << dump(*desk->zelvi);
        if (!withTray)
            return;
        auto registered = desk->watcher->waitForLine(
            after(10s), [](const std::string& l) { return l.starts_with("registered service="); });
        ASSERT_TRUE(registered) << dump(*desk->watcher) << dump(*desk->zelvi);
        trayService = registered->substr(std::strlen("registered service="));
        trayService = trayService.substr(0, trayService.find(' '));
        auto menuLine = watcherLine("menu ");
        ASSERT_TRUE(menuLine) << dump(*desk->watcher);
        for (size_t at = menuLine->find(" | "); at != std::string::npos;) {
            const size_t next = menuLine->find(" | ", at + 3);
            menu.push_back(menuLine->substr(at + 3, next == std::string::npos ? next : next - at - 3));
            at = next;
        }
    }

    // The watcher's next line that starts with the prefix (the rest of the line after it).
    std::optional<std::string> watcherLine(const std::string& prefix, Deadline deadline = after(10s))
    {
        return desk->watcher->waitForLine(deadline, [&](const std::string& l) { return l.starts_with(prefix); });
    }

    std::vector<std::string> menuLabels() const
    {
        std::vector<std::string> labels;
        for (const auto& e : menu)
            labels.push_back(e.substr(e.find(':') + 1));
        return labels;
    }

    // A line of zelvi read already, or one within a few seconds, that holds the text.
    bool logged(const std::string& text)
    {
        const auto& seen = desk->zelvi->lines();
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }) || hasLine(*desk->zelvi, after(15s), text);
    }

    // A watcher line read already, or the next one, that satisfies pred.
    template <typename Pred> bool seenOrWaitFor(Pred pred)
    {
        const auto& seen = desk->watcher->lines();
        return std::any_of(seen.begin(), seen.end(), pred) || desk->watcher->waitForLine(after(10s), pred);
    }

    // Waits for the tray icon's dot to show this colour.
    bool iconDot(const std::string& dot, Deadline deadline)
    {
        return desk->watcher
            ->waitForLine(deadline,
                [&](const std::string& l) { return l.starts_with("icon ") && l.find(dot) != std::string::npos; })
            .has_value();
    }

    CommandResult onDisplay(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), { "env", "DISPLAY=" + desk->display });
        return lab->run(1, argv);
    }

    std::vector<Window> visibleWindows() const
    {
        std::vector<Window> out;
        std::istringstream ids(onDisplay({ "xdotool", "search", "--onlyvisible", "--name", "^Zelvi$" }).output);
        for (std::string id; ids >> id;) {
            Window w { id };
            const std::string g = onDisplay({ "xdotool", "getwindowgeometry", id }).output;
            if (auto at = g.find("Geometry: "); at != std::string::npos)
                std::sscanf(g.c_str() + at, "Geometry: %dx%d", &w.width, &w.height);
            out.push_back(w);
        }
        return out;
    }

    // Polls the visible windows until pred holds for them.
    template <typename Pred> bool windowsBecome(Pred pred, Deadline deadline = after(5s))
    {
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred(visibleWindows()))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The id of the first visible window of the kind, once there is one; "" if none came.
    std::string waitForWindow(bool (Window::*kind)() const)
    {
        std::string id;
        windowsBecome([&](const std::vector<Window>& now) {
            for (const auto& w : now)
                if ((w.*kind)())
                    id = w.id;
            return !id.empty();
        });
        return id;
    }

    static int count(const std::vector<Window>& ws, bool (Window::*kind)() const)
    {
        return static_cast<int>(std::count_if(ws.begin(), ws.end(), [&](const Window& w) { return (w.*kind)(); }));
    }

    std::string focusedWindow() const
    {
        std::string out = onDisplay({ "xdotool", "getwindowfocus" }).output;
        out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
        return out;
    }

    // Chooses the menu entry with the label, as a tray host does when it is clicked.
    void chooseMenuEntry(const std::string& label)
    {
        auto entry = std::find_if(
            menu.begin(), menu.end(), [&](const std::string& e) { return e.substr(e.find(':') + 1) == label; });
        ASSERT_NE(entry, menu.end()) << label;
        const std::string id = entry->substr(0, entry->find(':'));
        auto r = lab->run(1,
            { "env", "DBUS_SESSION_BUS_ADDRESS=" + desk->sessionBus, "dbus-send", "--session", "--print-reply",
                "--dest=" + trayService, "/MenuBar", "com.canonical.dbusmenu.Event", "int32:" + id, "string:clicked",
                "variant:int32:0", "uint32:0" });
        ASSERT_TRUE(r.ok()) << r.output;
    }

    // Another start of zelvi on this desktop, as a file manager or the user would make it.
    CommandResult zelviAgain(const std::vector<std::string>& args) const
    {
        auto argv = desk->env;
        argv.push_back(ZELVI_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return lab->run(1, argv);
    }

    void closeWindow(const std::string& id) const
    {
        auto r = onDisplay({ X_CLOSE_WINDOW_PATH, id });
        ASSERT_TRUE(r.ok()) << r.output;
    }
};

TEST_F(DesktopPresence, TheTrayItemShowsItsTooltipMenuAndTheStatusOfThePeersAndItsMenuWorks)
{
    start(2, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(menuLabels(), (std::vector<std::string> { "Open Zelvi", "Open Downloads", "-", "Quit Zelvi" }))
        << dump(*desk->watcher);
    EXPECT_TRUE(seenOrWaitFor([](const std::string& l) {
        return l.starts_with("tooltip ") && l.ends_with(" title=Zelvi");
    })) << dump(*desk->watcher);
    EXPECT_TRUE(seenOrWaitFor([](const std::string& l) {
        return l.starts_with("icon ") && l.find(kOrange) != std::string::npos;
    })) << dump(*desk->watcher);

    // A peer comes: the dot turns green; it leaves: orange again.
    auto& peer = lab->spawn(
        2, cliArgs(dir / "keys", 2, "daemon", "daemon", { "--receive-dir", dir / "rx" }), { dir / "daemon.err" });
    EXPECT_TRUE(iconDot(kGreen, after(20s))) << dump(*desk->watcher) << dump(*desk->zelvi);
    peer.terminate();
    EXPECT_TRUE(iconDot(kOrange, after(20s))) << dump(*desk->watcher) << dump(*desk->zelvi);

    // The folder entry shows the receive folder in the file manager.
    auto& files = lab->spawn(1, { "env", "DBUS_SESSION_BUS_ADDRESS=" + desk->sessionBus, FILE_MANAGER_RECORDER_PATH },
        { dir / "files.log" });
    ASSERT_TRUE(hasLine(files, after(10s), "ready"));
    chooseMenuEntry("Open Downloads");
    EXPECT_TRUE(hasLine(files, after(10s), "show-items file://" + desk->home + "/Downloads")) << dump(files);

    // The quit entry ends the program, cleanly.
    chooseMenuEntry("Quit Zelvi");
    EXPECT_EQ(desk->zelvi->waitExit(after(10s)), 0) << dump(*desk->zelvi);
}

TEST_F(DesktopPresence, TheMenuSpeaksTheUsersLanguage)
{
    start(1, true, {}, { "LANGUAGE=zh_CN", "LANG=zh_CN.UTF-8" });
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(menuLabels(), (std::vector<std::string> { "打开Zelvi", "打开下载目录", "-", "退出Zelvi" }))
        << dump(*desk->watcher);
}

TEST_F(DesktopPresence, AltSpaceTogglesThePanelAndOpenZelviFocusesTheOneWindow)
{
    start(1, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::vector<Window> ws;
    ASSERT_TRUE(windowsBecome([&](const std::vector<Window>& now) {
        ws = now;
        return count(now, &Window::isMain) == 1 && count(now, &Window::isPanel) == 0;
    })) << dump(*desk->zelvi);
    const std::string mainId = std::find_if(ws.begin(), ws.end(), [](const Window& w) { return w.isMain(); })->id;

    // Shown and hidden again by the hot key, with the focus while shown.
    ASSERT_TRUE(onDisplay({ "xdotool", "key", "alt+space" }).ok());
    const std::string panelId = waitForWindow(&Window::isPanel);
    EXPECT_FALSE(panelId.empty()) << dump(*desk->zelvi);
    EXPECT_TRUE(windowsBecome([&](const std::vector<Window>&) { return focusedWindow() == panelId; }))
        << focusedWindow() << " " << panelId;
    ASSERT_TRUE(onDisplay({ "xdotool", "key", "alt+space" }).ok());
    EXPECT_TRUE(windowsBecome([](const std::vector<Window>& now) { return count(now, &Window::isPanel) == 0; }))
        << dump(*desk->zelvi);
    // A click within 300 ms of the panel losing the focus is taken for the one that took it and
    // does not reopen the panel; on a busy machine the focus change of the hide can be handled
    // late enough to count as such a loss, so the click below comes after that grace.
    EXPECT_TRUE(logged("ui: panel hidden")) << dump(*desk->zelvi);
    std::this_thread::sleep_for(400ms);

    // A primary click on the tray item shows it too; "Open Zelvi" then takes the focus to the one
    // main window, and the panel, losing it, hides.
    auto click = lab->run(1,
        { "env", "DBUS_SESSION_BUS_ADDRESS=" + desk->sessionBus, "dbus-send", "--session", "--print-reply",
            "--dest=" + trayService, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:700",
            "int32:10" });
    ASSERT_TRUE(click.ok()) << click.output;
    EXPECT_TRUE(windowsBecome([&](const std::vector<Window>&) { return focusedWindow() == panelId; }))
        << dump(*desk->zelvi);
    chooseMenuEntry("Open Zelvi");
    EXPECT_TRUE(windowsBecome([&](const std::vector<Window>& now) {
        ws = now;
        return focusedWindow() == mainId && count(now, &Window::isPanel) == 0;
    })) << focusedWindow()
        << " main " << mainId << "\n"
        << dump(*desk->zelvi);
    EXPECT_EQ(count(ws, &Window::isMain), 1);
}

TEST_F(DesktopPresence, FilesHandedToTheRunningProgramGoAndClosingTheWindowKeepsTheTransfer)
{
    start(2, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto& peerProcess = lab->spawn(
        2, cliArgs(dir / "keys", 2, "daemon", "daemon", { "--receive-dir", dir / "rx" }), { dir / "daemon.err" });
    CliEvents peer(peerProcess);
    ASSERT_TRUE(hasLine(*desk->zelvi, after(20s), "app: peers 1")) << dump(*desk->zelvi);

    // Slow enough that the window closes while the file is on its way: 5 MB/s out of the desktop.
    lab->mustRun(1,
        { "tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "40mbit", "burst", "64kb", "latency", "400ms" });
    const std::string big = dir / "files/big.bin";
    writeRandomFile(big, 24 << 20, 7);
    auto handed = zelviAgain({ big });
    ASSERT_EQ(handed.exitCode, 0) << handed.output;
    auto moving = peer.waitFor(after(15s), [](const json& e) {
        return e.value("event", "") == "progress" && e.value("direction", "") == "in" && e.value("bytes", 0) > 0
            && !e.value("done", false);
    });
    ASSERT_TRUE(moving) << peer.dump();

    const std::string mainId = waitForWindow(&Window::isMain);
    ASSERT_FALSE(mainId.empty());
    closeWindow(mainId);
    EXPECT_TRUE(windowsBecome([](const std::vector<Window>& now) { return now.empty(); })) << dump(*desk->zelvi);
    EXPECT_FALSE(desk->zelvi->waitExit(after(500ms))) << dump(*desk->zelvi);

    auto got = peer.waitFor(after(30s), "file");
    ASSERT_TRUE(got) << peer.dump();
    EXPECT_EQ(got->value("name", ""), "big.bin");
    EXPECT_EQ(treeDigests(dir / "rx"), treeDigests(dir / "files"));
    EXPECT_FALSE(desk->zelvi->exited()) << dump(*desk->zelvi);

    // With the window closed the program is still there for the file manager's open-with.
    lab->mustRun(1, { "tc", "qdisc", "del", "dev", "eth0", "root" });
    const std::string note = dir / "files/note.txt";
    std::ofstream(note) << "see you at 8\n";
    handed = zelviAgain({ note });
    EXPECT_EQ(handed.exitCode, 0) << handed.output;
    got = peer.waitFor(after(15s), "file");
    ASSERT_TRUE(got) << peer.dump();
    EXPECT_EQ(got->value("name", ""), "note.txt");
    EXPECT_EQ(treeDigests(dir / "rx"), treeDigests(dir / "files"));

    // A start without files brings a window back.
    EXPECT_EQ(zelviAgain({}).exitCode, 0);
    EXPECT_TRUE(windowsBecome([](const std::vector<Window>& now) { return count(now, &Window::isMain) == 1; }))
        << dump(*desk->zelvi);
}

TEST_F(DesktopPresence, FilesTheProgramStartsWithWaitForTheFirstPeer)
{
    // The file manager's open-with while Zelvi is not running: the link comes up after the start.
    const std::string note = dir / "files/first.txt";
    std::filesystem::create_directories(dir / "files");
    std::ofstream(note) << "sent at start\n";
    start(2, true, { note });
    if (IsSkipped() || HasFatalFailure())
        return;
    auto& peerProcess = lab->spawn(
        2, cliArgs(dir / "keys", 2, "daemon", "daemon", { "--receive-dir", dir / "rx" }), { dir / "daemon.err" });
    CliEvents peer(peerProcess);
    auto got = peer.waitFor(after(20s), "file");
    ASSERT_TRUE(got) << peer.dump() << dump(*desk->zelvi);
    EXPECT_EQ(got->value("name", ""), "first.txt");
    EXPECT_EQ(treeDigests(dir / "rx"), treeDigests(dir / "files"));
}

TEST_F(DesktopPresence, AStartAtLoginOpensNoWindowAndTheHotKeyStillShowsThePanel)
{
    start(1, true, { "--at-login" });
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_TRUE(logged("ui: started at login; no window")) << dump(*desk->zelvi);
    // Another login start asks for nothing.
    EXPECT_EQ(zelviAgain({ "--at-login" }).exitCode, 0);
    EXPECT_TRUE(hasLine(*desk->zelvi, after(5s), "instance: request login")) << dump(*desk->zelvi);
    EXPECT_TRUE(visibleWindows().empty());

    ASSERT_TRUE(onDisplay({ "xdotool", "key", "alt+space" }).ok());
    EXPECT_TRUE(windowsBecome([](const std::vector<Window>& now) {
        return count(now, &Window::isPanel) == 1 && count(now, &Window::isMain) == 0;
    })) << dump(*desk->zelvi);
}

TEST_F(DesktopPresence, AtLoginTheTrayItemWaitsForAPanelThatStartsLater)
{
    start(1, false, { "--at-login" });
    if (IsSkipped() || HasFatalFailure())
        return;
    // The desktop's panel, with its tray host, comes up after the program has looked for one and
    // found none (it says so once it has).
    EXPECT_TRUE(logged("ui: no tray yet")) << dump(*desk->zelvi);
    auto& watcher = lab->spawn(
        1, { "env", "DBUS_SESSION_BUS_ADDRESS=" + desk->sessionBus, SNI_WATCHER_PATH }, { dir / "watcher-late.log" });
    ASSERT_TRUE(hasLine(watcher, after(10s), "ready"));
    EXPECT_TRUE(hasLine(watcher, after(10s), "registered service=")) << dump(watcher) << dump(*desk->zelvi);
    EXPECT_TRUE(hasLine(watcher, after(10s), "icon ")) << dump(watcher);
}

TEST_F(DesktopPresence, ASocketLeftByAKilledInstanceDoesNotBlockTheNextStart)
{
    start(1, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string socket = desk->home + "/zelvi/instance.sock";
    desk->zelvi->sendSignal(SIGKILL);
    ASSERT_TRUE(desk->zelvi->waitExit(after(5s)));
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the killed instance left no socket to test with";

    auto argv = desk->env;
    argv.insert(argv.end(), { "sh", "-c", std::string("exec ") + ZELVI_PATH + " 2>&1" });
    auto& next = lab->spawn(1, argv);
    EXPECT_TRUE(hasLine(next, after(20s), "instance: listening")) << dump(next);
    EXPECT_TRUE(windowsBecome([](const std::vector<Window>& now) { return count(now, &Window::isMain) == 1; }))
        << dump(next);
    // And it is the one a later start reaches.
    EXPECT_EQ(zelviAgain({}).exitCode, 0);
    EXPECT_TRUE(hasLine(next, after(5s), "instance: request reopen")) << dump(next);
    EXPECT_FALSE(next.exited());
}

TEST_F(DesktopPresence, WithoutATrayClosingTheWindowEndsTheProgram)
{
    start(1, false);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string mainId = waitForWindow(&Window::isMain);
    ASSERT_FALSE(mainId.empty()) << dump(*desk->zelvi);
    // As a person would: once the window shows something.
    ASSERT_TRUE(logged("ui: first frame")) << dump(*desk->zelvi);
    closeWindow(mainId);
    EXPECT_TRUE(hasLine(*desk->zelvi, after(10s), "no tray to come back through")) << dump(*desk->zelvi);
    EXPECT_EQ(desk->zelvi->waitExit(after(10s)), 0) << dump(*desk->zelvi);
}

} // namespace
