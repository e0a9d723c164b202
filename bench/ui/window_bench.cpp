// The desktop program's two figures, each in network-namespace lab hosts so that its link reaches
// no real network:
//  - first frame: from starting the zelvi process to its main window's first frame, over several
//    runs, against a bare Qt Quick window of the same size started the same way (this program
//    with --bare-window) as the baseline;
//  - idle cost: the CPU zelvi uses over a window of time while linked to two zelvi-cli peers and
//    left alone, as a share of one core, against one of those peers (a headless node with the
//    same two links) in the same window.
// Both on Qt's offscreen platform with the software renderer, as the machines here have no
// display. Needs root. Usage: window_bench [--runs N] [--seconds S]
#include "node_watch.h"
#include "proc_stat.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

using namespace zelvi::bench;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;

namespace {

constexpr auto kFirstFrame = "ui: first frame after ";

// The baseline: the window alone, reporting its first frame as zelvi does.
int bareWindow(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Window
        Window { width: 430; height: 540; color: "#faf8f6"; Rectangle { anchors.fill: parent; anchors.margins: 16; radius: 18 } })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        std::printf("%s%lld ms\n", kFirstFrame, static_cast<long long>(sinceStart.elapsed()));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    window->show();
    return QGuiApplication::exec();
}

// CPU nanoseconds of the threads alive now.
long long liveThreadNanos(pid_t pid)
{
    long long total = 0;
    for (const auto& [tid, ns] : threadNanos(pid))
        total += ns;
    return total;
}

struct Stats {
    double median { 0 }, min { 0 }, max { 0 };
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    return { v[v.size() / 2], v.front(), v.back() };
}

// A desktop session of its own in a scratch folder: no session bus, no system bus, offscreen.
std::vector<std::string> desktopEnv(const std::string& home)
{
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    return { "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home,
        "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config", "XDG_RUNTIME_DIR=" + home,
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home + "/none", "QT_QPA_PLATFORM=offscreen", "ZELVI_DEBUG=1" };
}

// Milliseconds from the spawn to the first-frame line, as this process saw it and as the program
// itself measured it; nothing when no frame came.
std::optional<std::pair<double, double>> firstFrame(nt::NetnsLab& lab, std::vector<std::string> argv)
{
    const auto start = Clock::now();
    auto& p = lab.spawn(1, argv);
    auto line = p.waitForLine(
        Clock::now() + 20s, [](const std::string& l) { return l.find(kFirstFrame) != std::string::npos; });
    const double seen = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    p.sendSignal(SIGTERM);
    p.waitExit(Clock::now() + 8s);
    p.terminate();
    if (!line)
        return std::nullopt;
    const double own = std::atof(line->c_str() + line->find(kFirstFrame) + std::strlen(kFirstFrame));
    return std::pair { seen, own };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0)
        return bareWindow(argc, argv);
    int runs = 10;
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: window_bench [--runs N] [--seconds S]\n");
            return 2;
        }
    }
    auto bench = openBenchLab("window_bench", 3);
    if (!bench)
        return 1;
    auto& lab = *bench->lab;
    const std::string& dir = bench->dir;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    // First frame, the two programs taking turns so that a busy spell of the machine falls on both.
    std::vector<double> zelviSeen, zelviOwn, bareSeen, bareOwn;
    for (int run = 0; run < runs; ++run) {
        auto z = desktopEnv(dir + "/ff" + std::to_string(run));
        z.insert(z.end(), { "sh", "-c", std::string("exec ") + ZELVI_PATH + " 2>&1" });
        auto b = desktopEnv(dir + "/bare" + std::to_string(run));
        b.insert(b.end(), { self, "--bare-window" });
        auto zr = firstFrame(lab, z);
        auto br = firstFrame(lab, b);
        if (!zr || !br) {
            std::fprintf(stderr, "window_bench: run %d: %s showed no frame\n", run, !zr ? "zelvi" : "the bare window");
            return 1;
        }
        zelviSeen.push_back(zr->first);
        zelviOwn.push_back(zr->second);
        bareSeen.push_back(br->first);
        bareOwn.push_back(br->second);
    }
    const auto zs = stats(zelviSeen), zo = stats(zelviOwn), bs = stats(bareSeen), bo = stats(bareOwn);
    std::printf("first frame of zelvi's window over %d runs, from the spawn: median %.0f ms (min %.0f, max %.0f; "
                "target < 300 ms); measured inside from main(): median %.0f ms\n",
        runs, zs.median, zs.min, zs.max, zo.median);
    std::printf(
        "baseline, a bare Qt Quick window: median %.0f ms from the spawn (min %.0f, max %.0f), %.0f ms inside\n",
        bs.median, bs.min, bs.max, bo.median);
    std::printf("ratio zelvi / bare window = %.2f\n", zs.median / bs.median);

    // Idle with two peers.
    auto node = [&](int h) {
        return std::vector<std::string> { ZELVI_CLI_PATH, "daemon", "--json", "--alias", "peer " + std::to_string(h),
            "--identity-dir", dir + "/k" + std::to_string(h), "--receive-dir", dir + "/rx" + std::to_string(h) };
    };
    auto z = desktopEnv(dir + "/idle");
    z.erase(std::find(z.begin(), z.end(), "ZELVI_DEBUG=1"));
    z.insert(z.end(), { "sh", "-c", std::string("exec ") + ZELVI_PATH + " >/dev/null 2>&1" });
    auto& app = lab.spawn(1, z);
    auto& b = lab.spawn(2, node(2));
    auto& c = lab.spawn(3, node(3));
    NodeWatch watchB(b), watchC(c);
    const auto linkedToAll = [](NodeWatch& w) {
        std::set<std::string> peers;
        return w.waitFor(Clock::now() + 30s, [&](const json& e) {
            if (e.value("event", "") == "peer-up")
                peers.insert(e.value("id", ""));
            return peers.size() == 2;
        });
    };
    if (!linkedToAll(watchB) || !linkedToAll(watchC)) {
        std::fprintf(stderr, "window_bench: the three nodes did not link to each other\n");
        for (auto* p : { &app, &b, &c })
            p->terminate();
        return 1;
    }
    // The start-up roam (a burst and a sweep of at most 5 s) is over before the window opens.
    std::this_thread::sleep_for(6s);
    const long tck = ::sysconf(_SC_CLK_TCK);
    const long long a0 = cpuTicks(app.pid()), b0 = cpuTicks(b.pid());
    const long long an0 = liveThreadNanos(app.pid()), bn0 = liveThreadNanos(b.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long a1 = cpuTicks(app.pid()), b1 = cpuTicks(b.pid());
    const long long an1 = liveThreadNanos(app.pid()), bn1 = liveThreadNanos(b.pid());
    const double window = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto share = [&](long long t0Ticks, long long t1Ticks) {
        return 100.0 * static_cast<double>(t1Ticks - t0Ticks) / static_cast<double>(tck) / window;
    };
    const double appPct = share(a0, a1), peerPct = share(b0, b1);
    const auto liveMs = [](long long n0, long long n1) { return static_cast<double>(n1 - n0) / 1e6; };
    std::printf("idle zelvi with its window and 2 peers over %.1f s: CPU %.3f%% of one core (%lld ms; target < 0.5%%); "
                "its live threads used %.1f ms (%.3f%%)\n",
        window, appPct, (a1 - a0) * 1000 / tck, liveMs(an0, an1), liveMs(an0, an1) / 10 / window);
    std::printf("baseline, a zelvi-cli peer with the same 2 links: CPU %.3f%% of one core (%lld ms); live threads "
                "%.1f ms (%.3f%%)\n",
        peerPct, (b1 - b0) * 1000 / tck, liveMs(bn0, bn1), liveMs(bn0, bn1) / 10 / window);
    if (bn1 > bn0)
        std::printf("ratio zelvi / headless peer (live threads) = %.2f\n",
            static_cast<double>(an1 - an0) / static_cast<double>(bn1 - bn0));
    else
        std::printf("ratio: the headless peer used no measurable CPU\n");

    for (auto* p : { &app, &b, &c })
        p->sendSignal(SIGTERM);
    for (auto* p : { &app, &b, &c })
        p->terminate();
    return 0;
}
