// The desktop core in lab hosts: linking through DNS-SD alone (a dbus-daemon and an avahi-daemon
// of the test's own in each host), the zelvi program finding its peers and ending cleanly, and
// a change of address refreshing the shown addresses once.
#include "app/zelvi_app.h"
#include "cli_lab_args.h"
#include "desktop_lab.h"
#include "private_bus.h"
#include "shell/fake/fake_shell.h"
#include "shell/linux/linux_environment.h"

#include "temp_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zelvi::nettest;
using namespace std::chrono_literals;

namespace {

bool pump(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return pred();
}

std::string fileText(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string avahiConfig(const std::string& dir, int host)
{
    const std::string path = dir + "/avahi.conf";
    std::ofstream(path) << "[server]\nhost-name=zlab-h" << host
                        << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\nenable-dbus=yes\n"
                           "ratelimit-interval-usec=0\n[wide-area]\nenable-wide-area=no\n"
                           "[publish]\npublish-workstation=no\npublish-hinfo=no\npublish-aaaa-on-ipv4=no\n"
                           "[reflector]\nenable-reflector=no\n";
    return path;
}

TEST(AppLab, CoresLinkThroughDnsSdAlone)
{
    if (auto why = PrivateBus::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    if (!runCommand({ "avahi-daemon", "--version" }).ok())
        GTEST_SKIP() << "avahi-daemon is not installed; skipped";
    ZP_NEED_LAB(lab, 2);
    zelvipipe::testing::TempDir dir;
    std::vector<ChildProcess*> nodes;
    for (int h = 1; h <= 2; ++h) {
        const std::string hd = dir / ("h" + std::to_string(h));
        std::filesystem::create_directories(hd);
        const std::string conf = writeBusConfig(hd, "system");
        lab->spawn(h, { "dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile" }, { hd + "/dbus.log" });
        ASSERT_TRUE(waitForBus(hd, after(10s))) << "dbus-daemon of host " << h;
        // Each avahi-daemon gets a runtime folder of its own for its pid file and socket.
        const std::string avahi = "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec env "
                                  "DBUS_SYSTEM_BUS_ADDRESS="
            + busAddress(hd) + " avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "
            + avahiConfig(hd, h);
        lab->spawn(h, { "unshare", "--mount", "--propagation", "private", "sh", "-c", avahi }, { hd + "/avahi.log" });
        storeAlias(hd + "/data", "lab" + std::to_string(h));
    }
    for (int h = 1; h <= 2; ++h) {
        const std::string hd = dir / ("h" + std::to_string(h));
        // The daemon is ready once it has its name on the bus.
        bool ready = false;
        for (auto deadline = after(15s); !ready && std::chrono::steady_clock::now() < deadline;) {
            ready = lab->run(h,
                           { "dbus-send", "--bus=" + busAddress(hd), "--print-reply", "--dest=org.freedesktop.Avahi",
                               "/", "org.freedesktop.Avahi.Server.GetVersionString" })
                        .ok();
            if (!ready)
                std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(ready) << "avahi-daemon of host " << h << " did not come up";
        nodes.push_back(
            &lab->spawn(h, { "env", "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(hd), APP_LAB_NODE_PATH, hd + "/data" },
                { hd + "/node.err" }));
    }
    const auto err = [&](int h) { return dir / ("h" + std::to_string(h) + "/node.err"); };
    for (int h = 1; h <= 2; ++h)
        ASSERT_TRUE(hasLine(*nodes[h - 1], after(10s), "dnssd available")) << dump(*nodes[h - 1], err(h));
    EXPECT_TRUE(hasLine(*nodes[0], after(30s), "peers lab2")) << dump(*nodes[0], err(1));
    EXPECT_TRUE(hasLine(*nodes[1], after(10s), "peers lab1")) << dump(*nodes[1], err(2));
}

TEST(AppLab, AStoredEndpointIsDialledAndTheOneSeenIsStored)
{
    ZP_NEED_LAB(lab, 2);
    zelvipipe::testing::TempDir dir;
    // No beacons, and ports no sweep probes: the stored endpoint is the only way to the peer.
    for (int h = 1; h <= 2; ++h)
        for (const auto& rule : dropRules("udp"))
            lab->mustRun(h, rule);
    const std::string dataA = dir / "a", dataB = dir / "b";
    storeAlias(dataA, "lab1");
    auto& a = lab->spawn(1, { APP_LAB_NODE_PATH, dataA, "--radar", "--listen", ":0" }, { dir / "a.err" });
    auto listening = a.waitForLine(after(10s), [](const std::string& l) { return l.starts_with("listening "); });
    ASSERT_TRUE(listening) << dump(a, dir / "a.err");
    const std::string endpoint = "10.77.0.1:" + listening->substr(10);
    storeAlias(dataB, "lab2", endpoint);
    auto& b = lab->spawn(2, { APP_LAB_NODE_PATH, dataB, "--radar", "--listen", ":0" }, { dir / "b.err" });
    EXPECT_TRUE(hasLine(b, after(20s), "peers lab1")) << dump(b, dir / "b.err");
    EXPECT_TRUE(hasLine(a, after(10s), "peers lab2")) << dump(a, dir / "a.err");
    // A stores where it saw B; B keeps A's endpoint first.
    bool stored = false;
    for (auto deadline = after(10s); !stored && std::chrono::steady_clock::now() < deadline;) {
        stored = fileText(dataA + "/storage.json").find(R"(knownEndpoints\":[\"10.77.0.2:)") != std::string::npos;
        if (!stored)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(stored) << fileText(dataA + "/storage.json");
    EXPECT_NE(fileText(dataB + "/storage.json").find(R"(knownEndpoints\":[\")" + endpoint), std::string::npos)
        << fileText(dataB + "/storage.json");
}

TEST(AppLab, TheProgramFindsItsPeerAndEndsCleanly)
{
    ZP_NEED_LAB(lab, 2);
    zelvipipe::testing::TempDir dir;
    std::vector<ChildProcess*> nodes;
    for (int h = 1; h <= 2; ++h) {
        const std::string home = dir / ("home" + std::to_string(h));
        storeAlias(home + "/.local/share/zelvi", "desk" + std::to_string(h));
        nodes.push_back(&lab->spawn(h,
            { "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                "XDG_CONFIG_HOME=" + home + "/.config", "XDG_RUNTIME_DIR=" + home,
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home + "/none", "QT_QPA_PLATFORM=offscreen", "ZELVI_DEBUG=1",
                "sh", "-c", std::string("exec ") + ZELVI_PATH + " 2>&1" }));
    }
    EXPECT_TRUE(hasLine(*nodes[0], after(20s), "app: peers 1 desk2@10.77.0.2")) << dump(*nodes[0]);
    EXPECT_TRUE(hasLine(*nodes[1], after(10s), "app: peers 1 desk1@10.77.0.1")) << dump(*nodes[1]);
    // Without an avahi-daemon, DNS-SD is off and nothing else changes; its line may come after the
    // peers' on a busy machine.
    for (auto* n : nodes) {
        const bool read = std::any_of(n->lines().begin(), n->lines().end(),
            [](const std::string& l) { return l.find("app: DNS-SD unavailable") != std::string::npos; });
        EXPECT_TRUE(read || hasLine(*n, after(5s), "app: DNS-SD unavailable")) << dump(*n);
    }
    for (auto* n : nodes) {
        n->sendSignal(SIGTERM);
        EXPECT_EQ(n->waitExit(after(8s)), 0) << dump(*n);
    }
}

TEST(AppLab, AChangeOfAddressRefreshesTheAddressesOnce)
{
    ZP_NEED_LAB(lab, 1);
    // A subnet of two addresses: removing its first takes the second with it, in one request, so
    // the kernel tells of one change in two notifications whatever the load (two requests may come
    // further apart than the settle period while other namespaces hold the kernel's locks).
    // Without IPv6 the host's link-local address does not end its duplicate check (about two
    // seconds after the link came up) in the middle of the test, a notification of its own.
    lab->mustRun(
        1, { "sysctl", "-qw", "net.ipv4.conf.eth0.promote_secondaries=0", "net.ipv6.conf.eth0.disable_ipv6=1" });
    lab->mustRun(1, { "sh", "-c", "ip addr add 10.88.0.1/24 dev eth0 && ip addr add 10.88.0.2/24 dev eth0" });
    zelvipipe::testing::TempDir dir;
    auto inside = lab->enter(1);
    zelvi::shell::FakeShell fake;
    fake.env.setVariable("ZELVI_OFFLINE", "1");
    // The kernel's notifications of this host, through the Linux environment's netlink watch.
    zelvi::shell::LinuxEnvironment linuxEnv(QDBusConnection("unconnected"), QDBusConnection("unconnected"), dir.path());
    zelvi::shell::Shell s = fake.shell();
    s.env = &linuxEnv;
    zelvi::ZelviApp app(s);
    EXPECT_EQ(app.lanIPs(), (std::vector<std::string> { "10.77.0.1", "10.88.0.1", "10.88.0.2" }));
    QSignalSpy changes(&app, &zelvi::ZelviApp::lanIPsChanged);
    QSignalSpy reports(&linuxEnv, &zelvi::shell::Environment::networkChanged);
    lab->mustRun(1, { "ip", "addr", "del", "10.88.0.1/24", "dev", "eth0" });
    ASSERT_TRUE(pump([&] { return changes.count() > 0; }, 10s));
    EXPECT_EQ(app.lanIPs(), std::vector<std::string> { "10.77.0.1" });
    // Another settle period brings no second report of the same change.
    pump([] { return false; }, 3 * zelvi::shell::NetlinkWatch::kSettle);
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(changes.count(), 1);
}

} // namespace
