// Mesh formation: 20 nodes in 20 lab hosts on one bridge, started together; the time from the
// first start until every node lists the 19 others. Baseline of the same run: the time until all
// 20 have printed "listening" (process start, key load and Bus start under the same load).
// Needs root (network namespaces). Usage: mesh_bench [--nodes N] [--rounds R]
#include "node_watch.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace zelvi::bench;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;

// Each round starts all nodes, replays each node's events to find when its peer set was full, and
// keeps the slowest node's time as the round's figure. Exits 0 only if every node filled its list
// in every round, 1 if one did not or the lab could not be built, 2 on bad arguments.
int main(int argc, char** argv)
{
    int nodes = 20, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        // A value that is not a number reads as 0 and is raised to 2, the smallest mesh; a flag
        // with no value after it ends in the usage text.
        if (std::strcmp(argv[i], "--nodes") == 0 && i + 1 < argc)
            nodes = std::clamp(std::atoi(argv[++i]), 2, 250);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: mesh_bench [--nodes N] [--rounds R]\n");
            return 2;
        }
    }
    auto bench = openBenchLab("mesh_bench", nodes);
    if (!bench)
        return 1;
    auto& lab = bench->lab;
    const std::string& dir = bench->dir;
    auto alias = [](int h) { return "node " + std::to_string(h); };
    // Keys exist before the first round, as on machines that have run the node before.
    for (int h = 1; h <= nodes; ++h)
        nt::runCommand({ ZELVI_CLI_PATH, "peers", "--no-discovery", "--listen", "127.0.0.1:0", "--wait", "0",
                         "--identity-dir", dir + "/k" + std::to_string(h) });

    std::vector<double> meshed, allListening;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<nt::ChildProcess*> procs;
        std::vector<std::unique_ptr<NodeWatch>> watches;
        // Taken before the first spawn, so both figures include the time the loop needs to start
        // all the processes.
        const auto t0 = Clock::now();
        for (int h = 1; h <= nodes; ++h) {
            auto& p = lab->spawn(h, { ZELVI_CLI_PATH, "daemon", "--json", "--alias", alias(h), "--identity-dir",
                                      dir + "/k" + std::to_string(h), "--receive-dir", dir + "/rx" });
            procs.push_back(&p);
            watches.push_back(std::make_unique<NodeWatch>(p));
        }
        const auto spawned = Clock::now();
        double lastListening = 0, lastMeshed = 0;
        std::vector<double> perNode;
        // The nodes are waited for in turn, yet the order does not skew the times: each watch
        // stamps events on its own thread, so one that came during an earlier node's wait is found
        // at once with its original time.
        for (int h = 1; h <= nodes; ++h) {
            auto l = watches[h - 1]->waitFor(Clock::now() + 10s,
                                             [](const json& e) { return e.value("event", "") == "listening"; });
            if (l)
                lastListening = std::max(lastListening, millis(l->at - t0));
            std::set<std::string> peers;
            // The search starts at the node's first event and shows each one to the predicate
            // once, in order, so the set follows the peers as they come and go. The 30 s run from
            // t0 and are shared by all nodes.
            auto full = watches[h - 1]->waitFor(t0 + 30s, [&](const json& e) {
                const std::string ev = e.value("event", "");
                if (ev == "peer-up")
                    peers.insert(e.value("alias", ""));
                else if (ev == "peer-down")
                    peers.erase(e.value("alias", ""));
                return static_cast<int>(peers.size()) == nodes - 1;
            });
            if (!full) {
                ++failures;
                std::printf("  round %d: node %d lists only %zu peers after 30 s\n", r + 1, h, peers.size());
                continue;
            }
            perNode.push_back(millis(full->at - t0));
            lastMeshed = std::max(lastMeshed, perNode.back());
        }
        meshed.push_back(lastMeshed);
        allListening.push_back(lastListening);
        std::printf("  round %d: %d processes started in %.1f ms; all listening after %.1f ms; every node lists "
                    "the %d others after %.1f ms (per node: median %.1f, first %.1f)\n",
                    r + 1, nodes, millis(spawned - t0), lastListening, nodes - 1, lastMeshed, median(perNode),
                    percentile(perNode, 0));
        // All are signalled before any is waited for, so they shut down side by side.
        for (auto* p : procs)
            p->sendSignal(SIGTERM);
        for (auto* p : procs)
            p->waitExit(Clock::now() + 5s);
        for (auto* p : procs)
            p->terminate();
        // Only after the processes have ended: a watch's destructor joins its reader, which runs
        // until the output closes.
        watches.clear();
        std::this_thread::sleep_for(1s);
    }
    // Nearest rank, without averaging: of 5 rounds the third smallest, of 4 the second.
    const double med = median(meshed), base = median(allListening);
    std::printf("mesh formation of %d nodes, %d rounds: median %.1f ms, worst %.1f ms (target < 3000 ms)\n", nodes,
                rounds, med, percentile(meshed, 100));
    std::printf("baseline: all %d listening after %.1f ms (median); ratio formation / baseline = %.2f\n", nodes, base,
                med / base);
    return failures == 0 ? 0 : 1;
}
