// Idle cost: node A in one lab host, linked to two peers in two others, left alone for 60 s; the
// CPU time it uses in that window as a share of one core, and its resident memory. Measured in
// the same window: node Z in a fourth host with discovery off and no peers (the cost of the
// process and its listener without beacons, sweeps or sessions), as the baseline.
// Needs root (network namespaces). Usage: idle_bench [--seconds N]
#include "node_watch.h"
#include "proc_stat.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace zelvi::bench;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;

namespace {

long statusKiB(pid_t pid, const std::string& key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with(key + ":"))
            return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

struct Sample {
    long long ticks;
    std::map<int, long long> threads;
};

Sample sample(pid_t pid) { return { cpuTicks(pid), threadNanos(pid) }; }

} // namespace

int main(int argc, char** argv)
{
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: idle_bench [--seconds N]\n");
            return 2;
        }
    }
    auto bench = openBenchLab("idle_bench", 4);
    if (!bench)
        return 1;
    auto& lab = bench->lab;
    const std::string& dir = bench->dir;
    auto node = [&](int h, std::vector<std::string> more = {}) {
        std::vector<std::string> args { ZELVI_CLI_PATH, "daemon", "--json", "--alias", "node " + std::to_string(h),
                                        "--identity-dir", dir + "/k" + std::to_string(h), "--receive-dir", dir + "/rx" };
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto& a = lab->spawn(1, node(1));
    auto& b = lab->spawn(2, node(2));
    auto& c = lab->spawn(3, node(3));
    // On a port of its own, so that the others' sweeps (which probe the usual port) leave it alone.
    auto& z = lab->spawn(4, node(4, { "--no-discovery", "--listen", ":0" }));
    NodeWatch watchA(a), watchB(b), watchC(c), watchZ(z);
    std::set<std::string> peers;
    auto linked = watchA.waitFor(Clock::now() + 20s, [&](const json& e) {
        if (e.value("event", "") == "peer-up")
            peers.insert(e.value("alias", ""));
        return peers.size() == 2;
    });
    if (!linked) {
        std::fprintf(stderr, "idle_bench: node A did not link to both peers\n");
        for (auto* p : { &a, &b, &c, &z })
            p->terminate();
        return 1;
    }
    // The start-up roam (a burst and a sweep of at most 5 s) is over before the window opens.
    std::this_thread::sleep_for(6s);
    const long tck = ::sysconf(_SC_CLK_TCK);
    const Sample a0 = sample(a.pid()), z0 = sample(z.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample a1 = sample(a.pid()), z1 = sample(z.pid());
    const double window = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss = statusKiB(a.pid(), "VmRSS"), hwm = statusKiB(a.pid(), "VmHWM"), zRss = statusKiB(z.pid(), "VmRSS");
    const long threads = static_cast<long>(a1.threads.size());
    const size_t eventsDuring = watchA.count();

    auto share = [&](const Sample& s0, const Sample& s1) {
        return 100.0 * static_cast<double>(s1.ticks - s0.ticks) / static_cast<double>(tck) / window;
    };
    // Finer than clock ticks, but blind to threads that ended within the window.
    auto liveMs = [](const Sample& s0, const Sample& s1) {
        long long ns = 0;
        for (const auto& [tid, v] : s1.threads) {
            auto it = s0.threads.find(tid);
            ns += v - (it == s0.threads.end() ? 0 : it->second);
        }
        return static_cast<double>(ns) / 1e6;
    };
    const double aPct = share(a0, a1), zPct = share(z0, z1);
    std::printf("idle daemon with 2 peers over %.1f s: CPU %.3f%% of one core (%lld ms; target < 0.2%%), "
                "resident %.1f MiB (peak %.1f MiB; target < 20 MiB), %ld threads\n",
                window, aPct, (a1.ticks - a0.ticks) * 1000 / tck, static_cast<double>(rss) / 1024,
                static_cast<double>(hwm) / 1024, threads);
    std::printf("  threads alive at both ends used %.1f ms\n", liveMs(a0, a1));
    std::printf("baseline, alone without discovery: CPU %.3f%% of one core (live threads %.1f ms), resident %.1f MiB\n",
                zPct, liveMs(z0, z1), static_cast<double>(zRss) / 1024);
    if (zPct > 0)
        std::printf("ratio CPU with peers / alone = %.2f, resident = %.2f\n", aPct / zPct,
                    static_cast<double>(rss) / static_cast<double>(zRss));
    else
        std::printf("ratio CPU: the baseline used no measurable CPU; resident = %.2f\n",
                    static_cast<double>(rss) / static_cast<double>(zRss));
    auto perThread = [](const char* who, const Sample& s0, const Sample& s1) {
        std::printf("%s per live thread (CPU ms in the window):", who);
        for (const auto& [tid, ns] : s1.threads) {
            auto it = s0.threads.find(tid);
            std::printf(" %d:%.1f", tid, static_cast<double>(ns - (it == s0.threads.end() ? 0 : it->second)) / 1e6);
        }
        std::printf("\n");
    };
    perThread("node A", a0, a1);
    perThread("node Z", z0, z1);
    std::printf("(%zu events printed by A in all)\n", eventsDuring);

    for (auto* p : { &a, &b, &c, &z })
        p->sendSignal(SIGTERM);
    for (auto* p : { &a, &b, &c, &z })
        p->terminate();
    return 0;
}
