// A zelvi-cli daemon under attack from its LAN: a flood of forged beacons from raw sockets,
// connections that never start their handshake, cancelled sends that leave streams behind, and
// many identities from one host. Each time the daemon's threads, descriptors, memory and part
// files stay bounded (read from /proc), and real peers still get through.
#include "cli_events.h"
#include "cli_lab_fixture.h"
#include "proc_usage.h"

#include "temp_dir.h"

#include "zelvipipe/bus.h"
#include "zelvipipe/byte_source.h"
#include "zelvipipe/identity.h"
#include "zelvipipe/inbound_limits.h"
#include "zelvipipe/link_setup.h"
#include "zelvipipe/tcp.h"
#include "zelvipipe/wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>

using namespace zelvi::nettest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// The bounds the flooded daemon must stay within.
constexpr long kMaxThreads = 64;
constexpr long kMaxFds = 128;
constexpr std::int64_t kMaxRss = 40 * kMiB;

std::string describe(const Usage& u)
{
    return std::to_string(u.threads) + " threads, " + std::to_string(u.fds) + " descriptors, "
        + std::to_string(u.rssBytes / 1024) + " KiB resident";
}

// Sends forged beacons from a raw socket: each from its own source address, with its own
// NodeID, to the daemon's discovery port. Runs on the calling thread (inside a lab host).
class BeaconForger {
public:
    BeaconForger()
        : fd_(::socket(AF_INET, SOCK_RAW, IPPROTO_RAW))
    {
    }
    bool ok() const { return fd_.valid(); }

    // Source i of `sources`: half of them on 10.77.0.0/16 beyond the lab's /24, half far off.
    static std::uint32_t source(int i)
    {
        const int k = i / 2;
        const std::uint32_t a = 1 + static_cast<std::uint32_t>(k / 250), b = 1 + static_cast<std::uint32_t>(k % 250);
        return i % 2 == 0 ? (10u << 24 | 77u << 16 | a << 8 | b) : (172u << 24 | 16u << 16 | a << 8 | b);
    }

    void send(int i, std::uint32_t dst)
    {
        std::uint8_t packet[sizeof(iphdr) + sizeof(udphdr) + 23] = {};
        auto* ip = reinterpret_cast<iphdr*>(packet);
        auto* udp = reinterpret_cast<udphdr*>(packet + sizeof(iphdr));
        std::uint8_t* beacon = packet + sizeof(iphdr) + sizeof(udphdr);
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 1;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(sizeof packet);
        ip->saddr = htonl(source(i));
        ip->daddr = htonl(dst);
        udp->source = htons(53319);
        udp->dest = htons(53319);
        udp->len = htons(sizeof(udphdr) + 23);
        std::memcpy(beacon, "ZP01", 4);
        beacon[4] = 0xd0; // port 53319
        beacon[5] = 0x47;
        for (int k = 0; k < 16; ++k)
            beacon[6 + k]
                = static_cast<std::uint8_t>((i * 2654435761u) >> (k % 4 * 8)) ^ static_cast<std::uint8_t>(k + 1);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(dst);
        (void)::sendto(fd_.get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // `count` beacons from `count` sources, about `perMs` each millisecond.
    void flood(int first, int count, std::uint32_t dst, int perMs)
    {
        for (int i = 0; i < count; ++i) {
            send(first + i, dst);
            if (i % perMs == perMs - 1)
                std::this_thread::sleep_for(1ms);
        }
    }

private:
    zelvipipe::UniqueFd fd_;
};

std::uint32_t addrOf(const std::string& dotted)
{
    in_addr a {};
    ::inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

class HostileLab : public CliLabTest {
protected:
    // A node of the test's own on a lab host: a Bus without discovery.
    std::unique_ptr<zelvipipe::Bus> bus(NetnsLab& lab, int host, const std::string& name)
    {
        auto in = lab.enter(host);
        auto id = zelvipipe::LoadIdentity(dir / ("own-" + name));
        EXPECT_TRUE(id);
        zelvipipe::BusConfig cfg;
        cfg.Identity = *id;
        cfg.Alias = [name] { return name; };
        cfg.DisableRadar = true;
        cfg.Addr = ":0";
        auto b = zelvipipe::StartBus(std::move(cfg));
        EXPECT_TRUE(b) << b.error().message();
        return b ? std::move(*b) : nullptr;
    }
};

} // namespace

TEST_F(HostileLab, ForgedBeaconFloodStaysBoundedAndTheSweepStillFindsANeighbour)
{
    ZP_NEED_LAB(lab, 4);
    // The daemon's subnet is a /16, so that half of the forged senders count as neighbours and
    // are remembered and dialled; the other half come from far away.
    lab->mustRun(1, { "ip", "addr", "del", "10.77.0.1/24", "dev", "eth0" });
    lab->mustRun(1, { "ip", "addr", "add", "10.77.0.1/16", "dev", "eth0" });
    auto& d = daemon(*lab, 1);
    // A peer keeps the daemon from sweeping (it sweeps only while alone), so that the figures
    // below are those of the flood.
    auto& helper = daemon(*lab, 2);
    ASSERT_TRUE(d.waitForPeers(after(15s), { hostAlias(2) })) << d.dump();
    const pid_t pid = d.process().pid();
    // The sweep at start-up (up to 128 probes at once, over a second at least, as the
    // neighbourhood's addresses go unanswered) ends first: seen running, then gone. On a loaded
    // machine it may begin only after the peer is found.
    bool sweepSeen = false;
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        const long threads = usageOf(pid).threads;
        sweepSeen = sweepSeen || threads > 16;
        if (sweepSeen && threads <= 16)
            break;
    }
    const Usage before = usageOf(pid);

    {
        PeakUsage peak(pid);
        {
            auto in = lab->enter(4);
            BeaconForger forger;
            ASSERT_TRUE(forger.ok());
            forger.flood(0, 20'000, addrOf(lab->ip(1)), 20);
        }
        // The dials started by the flood run out, each with its thread.
        for (const auto until = Clock::now() + 10s; usageOf(pid).threads > before.threads && Clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        peak.stop();
        const Usage top = peak.peak();
        EXPECT_LT(top.threads, kMaxThreads) << "before: " << describe(before) << "; peak: " << describe(top);
        EXPECT_LT(top.fds, kMaxFds) << describe(top);
        EXPECT_LT(top.rssBytes, kMaxRss) << describe(top);
        std::printf("[ flood ] daemon before: %s; peak during 20000 forged beacons: %s\n", describe(before).c_str(),
            describe(top).c_str());
    }

    // A neighbour reachable only by the sweep: no beacons of its own, UDP dropped. With the
    // helper gone the daemon sweeps, while forged beacons keep coming.
    for (const auto& rule : dropRules("udp"))
        lab->mustRun(3, rule);
    auto& neighbour = daemon(*lab, 3, { "--no-discovery" });
    ASSERT_TRUE(neighbour.waitFor(after(10s), "listening")) << neighbour.dump();
    std::atomic<bool> stopFlood { false };
    std::jthread flood([&] {
        auto in = lab->enter(4);
        BeaconForger forger;
        for (int round = 0; !stopFlood.load(); ++round)
            forger.flood(round % 20 * 1000, 1000, addrOf(lab->ip(1)), 5);
    });
    const auto lost = Clock::now();
    helper.process().terminate();
    EXPECT_TRUE(d.waitForPeers(after(10s), { hostAlias(3) })) << d.dump();
    const auto found = Clock::now() - lost;
    stopFlood = true;
    std::printf("[ flood ] neighbour behind the UDP-blocking host found by the sweep after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(found).count()));
}

TEST_F(HostileLab, StaleHandshakesFromEightHostsLockNoNewcomerOut)
{
    ZP_NEED_LAB(lab, 10);
    auto& d = daemon(*lab, 1, { "--no-discovery" });
    ASSERT_TRUE(d.waitFor(after(10s), "listening")) << d.dump();

    // Hosts 2 to 9 each hold 8 TCP connections that never send a ClientHello, and open them
    // afresh every 3.5 s.
    std::atomic<bool> stop { false };
    std::atomic<int> holding { 0 };
    std::vector<std::jthread> attackers;
    for (int h = 2; h <= 9; ++h) {
        attackers.emplace_back([&, h] {
            auto in = lab->enter(h);
            while (!stop.load()) {
                std::vector<zelvipipe::UniqueFd> held;
                for (int i = 0; i < 8; ++i)
                    if (auto fd = zelvipipe::dialTCP(lab->ip(1), 53319, {}, {}))
                        held.push_back(std::move(*fd));
                holding += static_cast<int>(held.size());
                for (auto until = Clock::now() + 3500ms; !stop.load() && Clock::now() < until;)
                    std::this_thread::sleep_for(20ms);
                holding -= static_cast<int>(held.size());
            }
        });
    }
    const auto start = Clock::now();
    while (holding.load() < 64 && Clock::now() - start < 5s)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(holding.load(), 64);

    // A ninth host links within a second, again and again, whatever the flood's phase.
    for (int trial = 0; trial < 4; ++trial) {
        auto newcomer = bus(*lab, 10, "newcomer" + std::to_string(trial));
        ASSERT_TRUE(newcomer);
        const auto t0 = Clock::now();
        {
            auto in = lab->enter(10); // the dial's thread starts in the host's namespace
            newcomer->ConnectEndpoint(lab->ip(1), 53319);
        }
        while (newcomer->PeerCount() == 0 && Clock::now() - t0 < 3s)
            std::this_thread::sleep_for(5ms);
        const auto took = Clock::now() - t0;
        EXPECT_EQ(newcomer->PeerCount(), 1) << "trial " << trial;
        EXPECT_LT(took, 1s) << "trial " << trial;
        newcomer->Stop();
        std::this_thread::sleep_for(900ms);
    }
    stop = true;
}

TEST_F(HostileLab, CancelledSendsLeaveNoPartFileAndTheNextSendSucceeds)
{
    ZP_NEED_LAB(lab, 2);
    auto& d = daemon(*lab, 1, { "--no-discovery" });
    ASSERT_TRUE(d.waitFor(after(10s), "listening")) << d.dump();
    auto sender = bus(*lab, 2, "sender");
    ASSERT_TRUE(sender);
    {
        auto in = lab->enter(2); // the dial's thread starts in the host's namespace
        sender->ConnectEndpoint(lab->ip(1), 53319);
    }
    ASSERT_TRUE(d.waitForPeers(after(10s), { "sender" })) << d.dump();
    for (const auto until = Clock::now() + 5s; sender->PeerCount() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);

    // A source that cancels its send after a few chunks, as a user does in the middle of a file.
    struct Cancelling : zelvipipe::ReadCloser {
        zelvipipe::CancelToken token;
        int chunks { 0 };
        zelvipipe::Result<size_t> read(std::span<std::uint8_t> buf) override
        {
            if (++chunks > 3)
                token.cancel();
            std::fill(buf.begin(), buf.end(), 0x33);
            return buf.size();
        }
        void close() override { }
    };
    for (int i = 0; i < 17; ++i) {
        const zelvipipe::CancelToken token = zelvipipe::CancelToken().child();
        zelvipipe::OutgoingFile big;
        big.Name = "abandoned.bin";
        big.Size = 64 * kMiB;
        big.Open = [token]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
            auto c = std::make_unique<Cancelling>();
            c->token = token;
            return std::unique_ptr<zelvipipe::ReadCloser>(std::move(c));
        };
        auto st = sender->SendFiles(token, { big }, nullptr, {});
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().is(zelvipipe::ErrorKind::Canceled)) << st.error().message();
    }
    writeRandomFile(dir / "out/real.bin", 3 * 65536 + 5, 11);
    std::ifstream in(dir / "out/real.bin", std::ios::binary);
    auto content = std::make_shared<const zelvipipe::Bytes>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    zelvipipe::OutgoingFile real;
    real.Name = "real.bin";
    real.Size = static_cast<std::int64_t>(content->size());
    real.Open = [content]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
        return std::make_unique<zelvipipe::BytesSource>(content);
    };
    auto st = sender->SendFiles(zelvipipe::CancelToken().withTimeout(20s), { real }, nullptr, {});
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(d.waitFor(after(10s), "file")) << d.dump();
    const auto until = Clock::now() + 5s;
    while (!partFiles(rx(1)).empty() && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(partFiles(rx(1)).empty());
    EXPECT_EQ(treeDigests(rx(1)), treeDigests(dir / "out"));
}

TEST_F(HostileLab, FortyIdentitiesFromOneHostStayWithinTheBounds)
{
    ZP_NEED_LAB(lab, 2);
    auto& d = daemon(*lab, 1, { "--no-discovery" });
    ASSERT_TRUE(d.waitFor(after(10s), "listening")) << d.dump();
    const pid_t pid = d.process().pid();

    // 40 identities from host 2, each opening 16 file streams that it never finishes.
    std::vector<std::unique_ptr<zelvipipe::TlsConn>> links;
    {
        auto in = lab->enter(2);
        const std::string meta = R"({"kind":1,"name":"flood.bin","size":10485760})";
        const zelvipipe::Bytes metaBytes(meta.begin(), meta.end());
        for (int i = 0; i < 40; ++i) {
            auto id = zelvipipe::LoadIdentity(dir / ("flood-" + std::to_string(i)));
            ASSERT_TRUE(id);
            auto fd = zelvipipe::dialTCP(lab->ip(1), 53319, {}, {});
            ASSERT_TRUE(fd) << fd.error().message();
            auto conn = zelvipipe::TlsConn::create(std::move(*fd), (*id)->ClientTLSConfig());
            ASSERT_TRUE(conn);
            auto link = zelvipipe::setUpLink(std::move(*conn), (*id)->ID,
                [] {
                    return zelvipipe::HelloPayload { "many", "", "", 0 };
                },
                {});
            if (!link)
                continue;
            link->conn->setWriteDeadline(Clock::now() + 5s);
            for (std::uint32_t sid = 1; sid <= 16; ++sid) {
                if (!zelvipipe::writeFrame(*link->conn, zelvipipe::FrameStreamOpen, 0, sid, metaBytes)
                    || !zelvipipe::writeFrame(
                        *link->conn, zelvipipe::FrameStreamData, 0, sid, zelvipipe::Bytes(1024, 7)))
                    break; // the daemon let this identity go
            }
            links.push_back(std::move(link->conn));
        }
    }
    std::this_thread::sleep_for(1500ms);
    const Usage u = usageOf(pid);
    const size_t parts = partFiles(rx(1)).size();
    std::printf("[ identities ] 40 identities x 16 streams from one host: daemon at %s, %zu part files\n",
        describe(u).c_str(), parts);
    EXPECT_LT(u.threads, kMaxThreads) << describe(u);
    EXPECT_LT(u.fds, kMaxFds) << describe(u);
    EXPECT_LE(parts, zelvipipe::inbound_limits::kStreamsPerHost);

    for (auto& l : links)
        l->close();
    links.clear();
    const auto until = Clock::now() + 5s;
    while (!partFiles(rx(1)).empty() && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(partFiles(rx(1)).empty()) << "links that end leave no part file";
}
