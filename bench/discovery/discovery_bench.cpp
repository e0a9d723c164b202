// Discovery latency: node A runs in one lab host; node B's process is started in another, and the
// time from starting it until A reports B (its peer-up event) is measured, 20 times. Baselines of
// the same run: the bare process (zelvi-cli --version) started in the host until its first line,
// and B's own start until it prints "listening".
// Needs root (network namespaces). Usage: discovery_bench [--runs N]
#include "node_watch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace zelvi::bench;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;

int main(int argc, char** argv)
{
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: discovery_bench [--runs N]\n");
            return 2;
        }
    }
    auto bench = openBenchLab("discovery_bench", 2);
    if (!bench)
        return 1;
    auto& lab = bench->lab;
    const std::string& dir = bench->dir;
    auto node = [&](const std::string& alias, const std::string& keys) {
        return std::vector<std::string> { ZELVI_CLI_PATH, "daemon", "--json", "--alias", alias, "--identity-dir",
                                          dir + "/" + keys, "--receive-dir", dir + "/rx-" + keys };
    };

    // The bare process: start to first line.
    std::vector<double> bare;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        auto& p = lab->spawn(2, { ZELVI_CLI_PATH, "--version" });
        if (p.readLine(Clock::now() + 5s))
            bare.push_back(millis(Clock::now() - t0));
        p.waitExit(Clock::now() + 5s);
    }

    auto& a = lab->spawn(1, node("node A", "a"));
    NodeWatch watchA(a);
    if (!watchA.waitFor(Clock::now() + 10s, [](const json& e) { return e.value("event", "") == "listening"; })) {
        std::fprintf(stderr, "discovery_bench: node A did not start\n");
        a.terminate();
        return 1;
    }
    // B's key exists before the first run, as on any machine that has run it once.
    nt::runCommand({ ZELVI_CLI_PATH, "peers", "--no-discovery", "--listen", "127.0.0.1:0", "--wait", "0",
                     "--identity-dir", dir + "/b" });

    std::vector<double> found, listening;
    for (int r = 0; r < runs; ++r) {
        const size_t mark = watchA.count();
        const auto t0 = Clock::now();
        auto& b = lab->spawn(2, node("node B", "b"));
        NodeWatch watchB(b);
        auto up = watchA.waitFor(Clock::now() + 10s, [](const json& e) { return isPeerUp(e, "node B"); }, mark);
        auto own = watchB.waitFor(Clock::now() + 10s, [](const json& e) { return e.value("event", "") == "listening"; });
        if (up)
            found.push_back(millis(up->at - t0));
        if (own)
            listening.push_back(millis(own->at - t0));
        std::printf("  run %2d: A reports B after %7.1f ms (B listening after %6.1f ms)\n", r + 1,
                    up ? millis(up->at - t0) : NAN, own ? millis(own->at - t0) : NAN);
        b.terminate();
        // A sees B go, then settles as an idle node with no peers before the next run.
        watchA.waitFor(Clock::now() + 5s, [](const json& e) { return e.value("event", "") == "peer-down"; }, mark);
        std::this_thread::sleep_for(1s);
    }
    a.terminate();

    const double med = median(found), p95 = percentile(found, 95), base = median(bare);
    std::printf("discovery latency over %zu of %d runs (process start of B until A reports it):\n", found.size(), runs);
    std::printf("  median %.1f ms (target < 100 ms), 95th percentile %.1f ms (target < 300 ms), min %.1f, max %.1f\n",
                med, p95, percentile(found, 0), percentile(found, 100));
    std::printf("baselines: bare process start to first line %.1f ms (median), B start to its own listening %.1f ms\n",
                base, median(listening));
    std::printf("ratio latency / bare start = %.2f, latency / B listening = %.2f\n", med / base, med / median(listening));
    return found.size() == static_cast<size_t>(runs) ? 0 : 1;
}
