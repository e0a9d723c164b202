// zelvi-cli doctor on lab hosts, one test per cause of "my devices don't see each other": each
// checks the codes (and the facts that name the cause) of the findings, not their wording.
#include "cli_events.h"
#include "cli_lab_fixture.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

using namespace zelvi::nettest;
using namespace std::chrono_literals;

namespace {

// One finished run of the doctor: its findings and outcome.
struct DoctorRun {
    std::optional<int> exitCode;
    std::vector<json> findings;
    std::optional<json> outcome;
    std::string output;
    std::vector<std::string> nonJson; // stdout lines that are not one JSON object

    std::vector<json> all(const std::string& code) const
    {
        std::vector<json> out;
        for (const auto& f : findings)
            if (f["code"] == code)
                out.push_back(f);
        return out;
    }
    // The first finding with this code whose facts hold every key and value given.
    std::optional<json> find(const std::string& code, const std::map<std::string, std::string>& facts = {}) const
    {
        for (const auto& f : all(code)) {
            bool match = true;
            for (const auto& [k, v] : facts)
                match = match && f["facts"].contains(k) && f["facts"][k] == v;
            if (match)
                return f;
        }
        return std::nullopt;
    }
    bool has(const std::string& code) const { return !all(code).empty(); }
};

class DoctorNetns : public CliLabTest {
protected:
    // Starts a daemon and waits until it listens; its "listening" event.
    json daemon(NetnsLab& lab, int host)
    {
        CliEvents& d = CliLabTest::daemon(lab, host);
        auto l = d.waitFor(after(10s), "listening");
        EXPECT_TRUE(l) << "daemon on host " << host << ":\n" << d.dump();
        return l.value_or(json::object());
    }

    ChildProcess& startDoctor(NetnsLab& lab, int host, const std::string& wait)
    {
        return lab.spawn(host, { ZELVI_CLI_PATH, "doctor", "--json", "--wait", wait });
    }

    static DoctorRun finish(ChildProcess& p)
    {
        DoctorRun r;
        const auto deadline = after(20s);
        while (auto line = p.readLine(deadline)) {
            r.output += *line + "\n";
            auto e = json::parse(*line, nullptr, false);
            if (e.is_discarded() || !e.is_object()) {
                r.nonJson.push_back(*line);
                continue;
            }
            if (e["event"] == "finding")
                r.findings.push_back(e);
            else if (e["event"] == "doctor")
                r.outcome = e;
        }
        r.exitCode = p.waitExit(after(5s));
        // With --json stdout holds nothing else.
        EXPECT_TRUE(r.nonJson.empty()) << "not JSON: " << ::testing::PrintToString(r.nonJson);
        return r;
    }

    DoctorRun doctor(NetnsLab& lab, int host, const std::string& wait = "3")
    {
        return finish(startDoctor(lab, host, wait));
    }
};

} // namespace

TEST_F(DoctorNetns, TwoHealthyHostsAreFoundByBeaconAndLinked)
{
    ZP_NEED_LAB(lab, 2);
    const json own = daemon(*lab, 1);
    daemon(*lab, 2);
    // Beside the daemon of its own host, which holds the port and beacons too.
    const DoctorRun r = doctor(*lab, 1, "4");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(r.outcome) << r.output;
    EXPECT_EQ((*r.outcome)["peersLinked"], 1) << r.output;

    auto peer = r.find("peer-linked", { { "peer", "10.77.0.2:53319" }, { "alias", hostAlias(2) } });
    ASSERT_TRUE(peer) << r.output;
    const std::string via = (*peer)["facts"]["via"];
    EXPECT_NE(std::string((*peer)["facts"]["found-by"]).find("beacon"), std::string::npos) << r.output;
    EXPECT_NE(via.find("broadcast"), std::string::npos) << via;
    EXPECT_NE(via.find("multicast"), std::string::npos) << via;
    EXPECT_EQ((*peer)["facts"]["interface"], "eth0");

    // Its own daemon is recognised as such, never as a foreign holder of the port.
    EXPECT_TRUE(r.find("tcp-port-held-by-zelvi", { { "node-id", own.value("id", "") } })) << r.output;
    EXPECT_TRUE(r.find("own-node-heard", { { "id", own.value("id", "") } })) << r.output;
    EXPECT_TRUE(r.find("interface-used", { { "interface", "eth0" } })) << r.output;
    EXPECT_TRUE(r.has("udp-port-free")) << r.output;
    EXPECT_TRUE(r.has("filter-passes-discovery")) << r.output;
    for (const auto& f : r.findings)
        EXPECT_TRUE(f["severity"] == "ok" || f["severity"] == "info") << f.dump();

    // As text, the findings and the outcome are the result: all on stdout, nothing on stderr.
    const std::string errPath = dir / "doctor-text.err";
    auto& text = lab->spawn(1, { ZELVI_CLI_PATH, "doctor", "-w", "2" }, { errPath });
    std::vector<std::string> lines;
    while (auto line = text.readLine(after(20s)))
        lines.push_back(*line);
    EXPECT_EQ(text.waitExit(after(5s)), 0) << ::testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("doctor: 1 peer found, 1 linked;")) << lines.back();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.starts_with("ok       peer-linked: ");
    })) << ::testing::PrintToString(lines);
    std::ifstream err(errPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
}

TEST_F(DoctorNetns, UdpDroppedOnOneHostShowsAsSweepWithoutBeaconAndAsTheFilterThere)
{
    ZP_NEED_LAB(lab, 2);
    for (const auto& rule : dropRules("udp"))
        lab->mustRun(2, rule);
    daemon(*lab, 1);
    daemon(*lab, 2);
    auto& one = startDoctor(*lab, 1, "3");
    auto& two = startDoctor(*lab, 2, "3");
    const DoctorRun r1 = finish(one);
    const DoctorRun r2 = finish(two);

    // The clean host: the other answers the sweep, never by beacon, and still links.
    EXPECT_TRUE(r1.find("udp-blocked-between-peers", { { "peer", "10.77.0.2:53319" }, { "found-by", "sweep" } }))
        << r1.output;
    EXPECT_TRUE(r1.find("peer-linked", { { "peer", "10.77.0.2:53319" } })) << r1.output;
    EXPECT_TRUE(r1.has("filter-passes-discovery")) << r1.output;
    EXPECT_FALSE(r1.has("tcp-port-taken")) << r1.output;
    EXPECT_EQ(r1.exitCode, 0) << r1.output;

    // The dropping host: its own rules, both ways.
    EXPECT_TRUE(r2.find("filter-drops-discovery", { { "traffic", "udp in" }, { "chain", "inet zptest in" } }))
        << r2.output;
    EXPECT_TRUE(r2.find("filter-drops-discovery", { { "traffic", "udp out" }, { "chain", "inet zptest out" } }))
        << r2.output;
    EXPECT_FALSE(r2.find("filter-drops-discovery", { { "traffic", "tcp in" } })) << r2.output;
    EXPECT_TRUE(r2.find("udp-blocked-between-peers", { { "peer", "10.77.0.1:53319" } })) << r2.output;
}

TEST_F(DoctorNetns, OnlyInterfaceNamedLikeAContainerBridgeIsLeftOut)
{
    ZP_NEED_LAB(lab, 2);
    // The lab's veth, renamed as Docker names its bridge; its address stays.
    lab->mustRun(1, { "ip", "link", "set", "eth0", "down" });
    lab->mustRun(1, { "ip", "link", "set", "eth0", "name", "docker0" });
    lab->mustRun(1, { "ip", "link", "set", "docker0", "up" });
    const DoctorRun r = doctor(*lab, 1);
    EXPECT_TRUE(r.find("interface-left-out",
        { { "interface", "docker0" }, { "reason", "container-bridge" }, { "addresses", "10.77.0.1" } }))
        << r.output;
    EXPECT_TRUE(r.has("no-lan-interface")) << r.output;
    EXPECT_FALSE(r.has("interface-used")) << r.output;
}

TEST_F(DoctorNetns, HostWithoutIPv4HasNoLanAndLinksNobody)
{
    ZP_NEED_LAB(lab, 2);
    lab->mustRun(1, { "ip", "-4", "addr", "flush", "dev", "eth0" });
    daemon(*lab, 2);
    const DoctorRun r = doctor(*lab, 1);
    EXPECT_TRUE(r.find("interface-left-out", { { "interface", "eth0" }, { "reason", "no-ipv4" } })) << r.output;
    EXPECT_TRUE(r.has("no-lan-interface")) << r.output;
    EXPECT_FALSE(r.has("peer-linked")) << r.output;
    EXPECT_EQ(r.exitCode, 1) << r.output;
}

TEST_F(DoctorNetns, PortHeldByAnotherProcessIsNamed)
{
    ZP_NEED_LAB(lab, 2);
    // Holds TCP and UDP 53319 without sharing the UDP port, as an unrelated program would.
    auto& squatter = lab->spawn(1,
        { "python3", "-c",
            "import socket, time\n"
            "t = socket.socket(); t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "t.bind(('', 53319)); t.listen()\n"
            "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('', 53319))\n"
            "print('ready', flush=True); time.sleep(60)\n" });
    ASSERT_TRUE(squatter.waitForLine(after(10s), [](const std::string& l) { return l == "ready"; }));
    daemon(*lab, 2);
    const DoctorRun r = doctor(*lab, 1);
    const std::string pid = std::to_string(squatter.pid());
    EXPECT_TRUE(r.find("tcp-port-taken", { { "pid", pid }, { "process", "python3" } })) << r.output;
    EXPECT_TRUE(r.find("udp-port-taken", { { "pid", pid }, { "process", "python3" } })) << r.output;
    EXPECT_FALSE(r.has("tcp-port-held-by-zelvi")) << r.output;
    // Deaf to beacons, it still finds the other host by the sweep, and says it could not tell more.
    EXPECT_TRUE(r.find("peer-linked", { { "peer", "10.77.0.2:53319" } })) << r.output;
    EXPECT_TRUE(r.has("beacons-not-checked")) << r.output;
    EXPECT_FALSE(r.has("udp-blocked-between-peers")) << r.output;
}

TEST_F(DoctorNetns, StopSignalEndsItEarlyWithTheSignalsStatusAndNoFindings)
{
    ZP_NEED_LAB(lab, 1);
    for (const auto& [sig, status] : { std::pair { SIGINT, 130 }, std::pair { SIGTERM, 143 } }) {
        auto& p = startDoctor(*lab, 1, "30");
        // It prints nothing before its findings: once it listens for beacons the signal has to
        // reach the diagnosis's threads for the doctor to end early.
        const std::string owner = "pid=" + std::to_string(p.pid()) + ",";
        bool listening = false;
        for (const auto until = after(10s); !listening && std::chrono::steady_clock::now() < until;) {
            listening = lab->run(1, { "ss", "-Huanp", "sport = :53319" }).output.find(owner) != std::string::npos;
            if (!listening)
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(listening) << "the doctor did not start listening for beacons";
        const auto sent = std::chrono::steady_clock::now();
        p.sendSignal(sig);
        const DoctorRun r = finish(p);
        EXPECT_EQ(r.exitCode, status) << r.output;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
        EXPECT_TRUE(r.findings.empty()) << r.output;
        EXPECT_FALSE(r.outcome) << r.output;
    }
}
