// zelvi-cli nodes on separate lab hosts find each other: by beacons alone, by the sweep alone,
// and when the usual port is taken on one host.
#include "cli_events.h"
#include "cli_lab_fixture.h"

#include "temp_dir.h"

#include "zelvipipe/tcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zelvi::nettest;
using namespace std::chrono_literals;

namespace {

std::set<std::string> othersOf(int host, int hosts)
{
    std::set<std::string> s;
    for (int h = 1; h <= hosts; ++h)
        if (h != host)
            s.insert(hostAlias(h));
    return s;
}

class CliDiscovery : public CliLabTest {
protected:
    // Every daemon lists every other one.
    void expectFullMesh(Deadline deadline)
    {
        const int n = static_cast<int>(nodes.size());
        for (int h = 1; h <= n; ++h) {
            auto& e = *nodes[h - 1];
            EXPECT_TRUE(e.waitForPeers(deadline, othersOf(h, n)))
                << "host " << h << " lists " << ::testing::PrintToString(e.peers()) << "\n"
                << e.dump();
        }
    }
};

} // namespace

TEST_F(CliDiscovery, BeaconsAloneFormTheMesh)
{
    ZP_NEED_LAB(lab, 4);
    // Listening on ports chosen by the system, the nodes cannot be found by sweeps, which probe
    // the usual port: only beacons announce them.
    for (int h = 1; h <= 4; ++h)
        daemon(*lab, h, { "--listen", ":0" });
    for (auto& e : nodes) {
        auto l = e->waitFor(after(10s), "listening");
        ASSERT_TRUE(l) << e->dump();
        EXPECT_NE((*l)["port"], 53319);
    }
    expectFullMesh(after(12s));
}

TEST_F(CliDiscovery, SweepAloneFormsTheMesh)
{
    ZP_NEED_LAB(lab, 4);
    for (int h = 1; h <= 4; ++h)
        for (const auto& rule : dropRules("udp"))
            lab->mustRun(h, rule);
    for (int h = 1; h <= 4; ++h)
        daemon(*lab, h);
    expectFullMesh(after(15s));
    for (auto& e : nodes)
        for (const auto& [alias, up] : e->peerUps())
            EXPECT_EQ(up["port"], 53319) << alias;
}

TEST_F(CliDiscovery, PortTakenListensElsewhereAndIsStillFoundAndReachable)
{
    ZP_NEED_LAB(lab, 3);
    std::optional<zelvipipe::TcpListener> squatter;
    {
        auto inside = lab->enter(2);
        auto l = zelvipipe::TcpListener::listen("", 53319);
        ASSERT_TRUE(l) << l.error().message();
        squatter = std::move(*l);
    }
    auto& one = daemon(*lab, 1);
    auto& two = daemon(*lab, 2);
    auto listening = two.waitFor(after(10s), "listening");
    ASSERT_TRUE(listening) << two.dump();
    const int port = (*listening)["port"];
    EXPECT_NE(port, 53319);
    std::ifstream err(dir / "daemon2.err");
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("port 53319 is taken"), std::string::npos) << said;

    // Found: host 1 lists host 2 at the port it really listens on.
    ASSERT_TRUE(one.waitForPeers(after(10s), { hostAlias(2) })) << one.dump();
    EXPECT_EQ(one.peerUps().at(hostAlias(2))["port"], port);

    // Reachable: a node without discovery that only dials that port sends it a file.
    writeRandomFile(dir / "out/report.pdf", 100000, 7);
    auto r = lab->run(3,
        cliArgs(keys(), 3, "send", "send",
            { "--no-discovery", "--listen", ":0", "--connect", lab->ip(2) + ":" + std::to_string(port), "--wait", "10",
                dir / "out/report.pdf" }));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto file = two.waitFor(after(10s), "file");
    ASSERT_TRUE(file) << two.dump();
    EXPECT_EQ((*file)["from"], hostAlias(3));
    EXPECT_EQ(treeDigests(rx(2)), treeDigests(dir / "out"));
}
