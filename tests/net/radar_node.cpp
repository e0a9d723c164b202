// radar_node: runs one radar, for the multi-host tests, which start it inside a lab host with
// `ip netns exec`. It prints one line per event on stdout:
//   ready                 the radar has started (or "start-failed MESSAGE")
//   sweep                 a sweep begins
//   dial HOST PORT        the radar asked for a connection to HOST:PORT
// Options:
//   --id HEX32            the node's id (default: derived from the process id)
//   --alias TEXT          the alias its beacons carry
//   --tcp-port N          what its TCP-port function returns (default 0: beacons say 53319)
//   --listen              accept TCP connections on port 53319, so that sweeps find this node
//   --beacon-ms N         a beacon pass every N ms (default 0: none)
//   --sweep-after-ms N    sweep once a second from N ms after the start (default: never)
//   --seconds N           exit after N seconds (default 15)
#include "zelvipipe/radar.h"
#include "zelvipipe/tcp.h"
#include "zelvipipe/thread_group.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace zelvipipe;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex outMu;

void say(const std::string& line)
{
    std::lock_guard lock(outMu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Options {
    NodeID id;
    std::string alias { "radar-node" };
    long long tcpPort { 0 };
    bool listen { false };
    int beaconMs { 0 };
    int sweepAfterMs { -1 };
    int seconds { 15 };
};

bool parse(int argc, char** argv, Options& o)
{
    for (std::uint8_t i = 0; i < 16; ++i)
        o.id.bytes[i] = static_cast<std::uint8_t>((::getpid() >> (8 * (i % 4))) + i + 1);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--id") {
            auto id = NodeID::fromHex(value());
            if (!id)
                return false;
            o.id = *id;
        } else if (a == "--alias") {
            o.alias = value();
        } else if (a == "--tcp-port") {
            o.tcpPort = std::atoll(value().c_str());
        } else if (a == "--listen") {
            o.listen = true;
        } else if (a == "--beacon-ms") {
            o.beaconMs = std::atoi(value().c_str());
        } else if (a == "--sweep-after-ms") {
            o.sweepAfterMs = std::atoi(value().c_str());
        } else if (a == "--seconds") {
            o.seconds = std::atoi(value().c_str());
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fputs("usage: radar_node [--id HEX32] [--alias TEXT] [--tcp-port N] [--listen] [--beacon-ms N]"
                   " [--sweep-after-ms N] [--seconds N]\n",
            stderr);
        return 2;
    }

    ThreadGroup threads;
    std::optional<TcpListener> listener;
    if (opt.listen) {
        auto l = TcpListener::listen("", kDiscoveryPort);
        if (!l) {
            say("listen-failed " + l.error().message());
            return 1;
        }
        listener = std::move(*l);
        threads.spawn([&] {
            while (listener->accept()) {
                // Probes only connect and close; the connection is dropped at once.
            }
        });
    }

    auto r = newRadar(
        opt.id, [&] { return opt.alias; }, [&] { return opt.tcpPort; }, [](const NodeID&) { return false; },
        [](const std::string& host, int port, bool) { say("dial " + host + " " + std::to_string(port)); });
    if (auto st = r->Start(); !st)
        say("start-failed " + st.error().message());
    else
        say("ready");

    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(opt.seconds);
    auto nextBeacon = start;
    auto nextSweep
        = opt.sweepAfterMs >= 0 ? start + std::chrono::milliseconds(opt.sweepAfterMs) : Clock::time_point::max();
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (opt.beaconMs > 0 && now >= nextBeacon) {
            r->BroadcastBeacon();
            nextBeacon = now + std::chrono::milliseconds(opt.beaconMs);
        }
        if (now >= nextSweep) {
            say("sweep");
            r->SweepSubnets(CancelToken().withTimeout(std::chrono::seconds(4)));
            nextSweep = Clock::now() + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r->Stop();
    if (listener)
        listener->close();
    threads.joinAll();
    return 0;
}
