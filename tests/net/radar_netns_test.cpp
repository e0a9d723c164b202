// The radar and the interface table inside lab hosts, driven from this process: the test thread
// enters a host's network namespace, so that the radar's sockets, interface listings and threads
// all belong to that host.
#include "netns.h"

#include "zelvipipe/radar.h"
#include "zelvipipe/sockopt.h"
#include "zelvipipe/tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace zelvipipe;
using namespace zelvi::nettest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Endpoint = std::pair<std::string, int>;

// What the radar asked its dial function for, in order.
class DialLog {
public:
    radar::DialPeerFn fn()
    {
        return [this](const std::string& host, int port, bool) {
            std::lock_guard lock(mu_);
            calls_.emplace_back(host, port);
            cv_.notify_all();
        };
    }
    bool waitFor(const Endpoint& e, Clock::duration limit)
    {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return std::count(calls_.begin(), calls_.end(), e) > 0; });
    }
    long count(const Endpoint& e)
    {
        std::lock_guard lock(mu_);
        return std::count(calls_.begin(), calls_.end(), e);
    }
    std::multiset<Endpoint> all()
    {
        std::lock_guard lock(mu_);
        return { calls_.begin(), calls_.end() };
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Endpoint> calls_;
};

NodeID idOf(std::uint8_t b)
{
    NodeID id;
    id.bytes.fill(b);
    id.bytes[15] = static_cast<std::uint8_t>(b + 1);
    return id;
}

Bytes beaconBytes(std::string_view magic, std::uint16_t port, const NodeID& id, std::string_view alias,
    std::optional<std::uint8_t> lengthByte = std::nullopt)
{
    Bytes b(magic.begin(), magic.end());
    b.push_back(static_cast<std::uint8_t>(port >> 8));
    b.push_back(static_cast<std::uint8_t>(port));
    b.insert(b.end(), id.bytes.begin(), id.bytes.end());
    b.push_back(lengthByte.value_or(static_cast<std::uint8_t>(alias.size())));
    b.insert(b.end(), alias.begin(), alias.end());
    return b;
}

// A plain UDP socket in the current namespace; with port 53319 it hears what the lab's radars
// send, including the multicast group on eth0.
UniqueFd udpSocket(std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
    if (port != 0) {
        EXPECT_TRUE(joinMulticastGroup(fd.get(), kMulticastGroup, static_cast<int>(::if_nametoindex("eth0"))));
    }
    return fd;
}

// A socket on lab host `host` that hears every beacon sent to it; the caller stays where it was.
UniqueFd beaconListenerOn(zelvi::nettest::NetnsLab& lab, int host)
{
    auto in = lab.enter(host);
    return udpSocket(kDiscoveryPort);
}

void sendTo(int fd, const Bytes& data, const std::string& ip, std::uint16_t port)
{
    auto to = parseIPv4(ip);
    ASSERT_TRUE(to);
    ASSERT_TRUE(sendDatagram(fd, data, *to, port));
}

struct Datagram {
    std::string src;
    std::uint16_t srcPort { 0 };
    std::string dst;
    Bytes data;
};

std::optional<Datagram> receive(int fd, Clock::duration limit)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())) <= 0)
        return std::nullopt;
    Datagram d;
    d.data.resize(1024);
    sockaddr_in from {};
    iovec iov { d.data.data(), d.data.size() };
    alignas(cmsghdr) char control[256];
    msghdr msg {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0)
        return std::nullopt;
    d.data.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    d.src = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    d.srcPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info {};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            d.dst = ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
        }
    return d;
}

// Everything that arrives until `quiet` passes without a datagram.
std::vector<Datagram> receiveAll(int fd, Clock::duration first, Clock::duration quiet)
{
    std::vector<Datagram> out;
    for (auto limit = first; auto d = receive(fd, limit); limit = quiet)
        out.push_back(std::move(*d));
    return out;
}

size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

template <typename Pred> bool eventually(Clock::duration limit, Pred pred)
{
    const auto until = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::unique_ptr<radar> quietRadar(NodeID id, radar::DialPeerFn dial = nullptr)
{
    return newRadar(
        id, [] { return std::string("test"); }, [] { return 0LL; }, [](const NodeID&) { return false; },
        std::move(dial));
}

} // namespace

TEST(LabInterfaces, ReadsTheHostsTableAfresh)
{
    ZP_NEED_LAB(lab, 1);
    lab->mustRun(1, { "ip", "link", "set", "eth0", "mtu", "1400" });
    lab->mustRun(1, { "ip", "addr", "add", "10.77.1.1/24", "dev", "eth0", "label", "eth0:1" });
    // A pair of extra interfaces: one up but named like a tunnel, one with a LAN-like name but down.
    lab->mustRun(1, { "ip", "link", "add", "TUN7", "type", "veth", "peer", "name", "lan1" });
    lab->mustRun(1, { "ip", "addr", "add", "10.99.0.1/24", "dev", "TUN7" });
    lab->mustRun(1, { "ip", "addr", "add", "10.88.0.1/24", "dev", "lan1" });
    lab->mustRun(1, { "ip", "link", "set", "TUN7", "up" });
    auto in = lab->enter(1);

    auto nets = PhysicalLANNetworks();
    ASSERT_EQ(nets.size(), 2u); // TUN7 by its name, lan1 for being down, IPv6 and loopback by kind
    for (const auto& n : nets) {
        EXPECT_EQ(n.Interface.name, "eth0");
        EXPECT_EQ(n.Interface.index, static_cast<int>(::if_nametoindex("eth0")));
        EXPECT_EQ(n.Interface.mtu, 1400);
        EXPECT_EQ(n.Interface.hardwareAddr.size(), 6u);
        EXPECT_TRUE(n.Interface.has(FlagMulticast));
        EXPECT_TRUE(n.Interface.has(FlagRunning));
    }
    EXPECT_EQ(ipString(nets[0].IP), "10.77.0.1");
    EXPECT_EQ(ipString(*nets[0].Broadcast), "10.77.0.255");
    EXPECT_EQ(ipString(nets[1].IP), "10.77.1.1");
    EXPECT_EQ(ipString(nets[1].IPNet->ip), "10.77.1.0");
    EXPECT_EQ(LANAddresses(), (std::vector<std::string> { "10.77.0.1", "10.77.1.1" }));
    EXPECT_EQ(ipString(LocalIPForPeer("10.77.1.50").value_or(IPv4 {})), "10.77.1.1");
    EXPECT_FALSE(LocalIPForPeer("10.99.0.7"));
    EXPECT_EQ(buildSubnetTargets().size(), 506u);

    // A change shows in the next call.
    lab->mustRun(1, { "ip", "addr", "del", "10.77.1.1/24", "dev", "eth0" });
    EXPECT_EQ(LANAddresses(), (std::vector<std::string> { "10.77.0.1" }));
}

TEST(RadarBeacons, OnePassSendsTheDocumentedBytesToEveryDestination)
{
    ZP_NEED_LAB(lab, 2);
    UniqueFd capture = beaconListenerOn(*lab, 2);
    auto in = lab->enter(1);
    const NodeID id = idOf(0x5a);
    std::string alias = std::string(70, 'b') + "tail";
    long long tcpPort = 0;
    auto r = newRadar(
        id, [&] { return alias; }, [&] { return tcpPort; }, [](const NodeID&) { return false; }, nullptr);
    ASSERT_TRUE(r->Start());

    struct Pass {
        std::string alias;
        long long tcpPort;
        Bytes expected;
    };
    const Pass passes[] = {
        { alias, 0, beaconBytes("ZP01", 53319, id, std::string(64, 'b')) },
        { " \t\u3000 ", 41000, beaconBytes("ZP01", 41000, id, "") },
    };
    for (const auto& pass : passes) {
        alias = pass.alias;
        tcpPort = pass.tcpPort;
        r->BroadcastBeacon();
        auto got = receiveAll(capture.get(), 2s, 300ms);
        ASSERT_EQ(got.size(), 4u) << "one pass over one interface is four datagrams";
        std::multiset<std::string> dsts;
        std::set<std::uint16_t> broadcastPorts;
        for (const auto& d : got) {
            EXPECT_EQ(d.data, pass.expected);
            EXPECT_EQ(d.src, "10.77.0.1");
            dsts.insert(d.dst);
            if (d.dst == "10.77.0.255")
                broadcastPorts.insert(d.srcPort);
            else
                EXPECT_EQ(d.srcPort, kDiscoveryPort) << "sent to " << d.dst;
        }
        EXPECT_EQ(
            dsts, (std::multiset<std::string> { "10.77.0.255", "10.77.0.255", "239.255.77.77", "255.255.255.255" }));
        // One directed broadcast from the shared socket, one from a socket bound to the address.
        EXPECT_EQ(broadcastPorts.size(), 2u);
        EXPECT_TRUE(broadcastPorts.contains(kDiscoveryPort));
    }
}

TEST(RadarBeacons, BurstPassesAreSpacedAndEndWithTheToken)
{
    ZP_NEED_LAB(lab, 2);
    UniqueFd capture = beaconListenerOn(*lab, 2);
    auto in = lab->enter(1);
    auto r = quietRadar(idOf(1));
    ASSERT_TRUE(r->Start());

    // Cancelled between the second pass (at 250 ms) and the third (at 1150 ms).
    CancelToken token = CancelToken().child();
    Clock::time_point burstEnded;
    const auto start = Clock::now();
    std::thread burst([&] {
        r->BurstBeacons(token);
        burstEnded = Clock::now();
    });
    std::vector<Clock::time_point> arrivals;
    while (Clock::now() < start + 600ms)
        if (receive(capture.get(), 20ms))
            arrivals.push_back(Clock::now());
    const auto cancelled = Clock::now();
    token.cancel();
    burst.join();
    EXPECT_LT(burstEnded - cancelled, 200ms) << "the burst did not end with its token";
    // The burst thread has ended: whatever it sent is already on its way.
    for (size_t n = receiveAll(capture.get(), 100ms, 100ms).size(); n > 0; --n)
        arrivals.push_back(Clock::now());
    ASSERT_EQ(arrivals.size(), 8u) << "two passes of four datagrams";
    EXPECT_GE(arrivals[4] - arrivals[0], 200ms) << "the second pass did not wait for its delay";
}

TEST(RadarBeacons, FallsBackToAnEphemeralPortWhenTheDiscoveryPortIsTaken)
{
    ZP_NEED_LAB(lab, 2);
    UniqueFd capture = beaconListenerOn(*lab, 2);
    auto in = lab->enter(1);
    UniqueFd squatter(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); // no address or port reuse
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kDiscoveryPort);
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

    auto r = quietRadar(idOf(2));
    ASSERT_TRUE(r->Start());
    r->BroadcastBeacon();
    auto got = receiveAll(capture.get(), 2s, 300ms);
    ASSERT_EQ(got.size(), 4u);
    for (const auto& d : got) {
        EXPECT_NE(d.srcPort, kDiscoveryPort);
        EXPECT_TRUE(parseBeacon(d.data));
    }
}

TEST(RadarReceive, DialsTheSenderOfEveryValidForeignBeaconAndNothingElse)
{
    ZP_NEED_LAB(lab, 3);
    UniqueFd from2, from3;
    {
        auto in = lab->enter(2);
        from2 = udpSocket(0);
    }
    {
        auto in = lab->enter(3);
        from3 = udpSocket(0);
    }
    auto in = lab->enter(1);

    const NodeID self = idOf(0x11), online = idOf(0x22);
    std::mutex askedMu;
    std::condition_variable askedCv;
    std::vector<NodeID> asked;
    DialLog log;
    auto r = newRadar(
        self, [] { return std::string("me"); }, [] { return 0LL; },
        [&](const NodeID& id) {
            std::lock_guard lock(askedMu);
            asked.push_back(id);
            askedCv.notify_all();
            return id == online;
        },
        log.fn());
    ASSERT_TRUE(r->Start());
    r->BroadcastBeacon(); // heard back through multicast loopback and broadcast
    // The node is heard from host 3 while it is online; it must be neither dialled nor remembered.
    sendTo(from3.get(), beaconBytes("ZP01", 7777, online, "online"), "10.77.0.1", kDiscoveryPort);
    {
        std::unique_lock lock(askedMu);
        ASSERT_TRUE(askedCv.wait_for(lock, 3s, [&] { return std::count(asked.begin(), asked.end(), online) > 0; }));
    }

    const Bytes full = beaconBytes("ZP01", 1001, self, "me");
    const Bytes datagrams[] = {
        beaconBytes("ZP01", 1001, self, "forged self"), // own id
        beaconBytes("ZP01", 1002, NodeID {}, "nobody"), // all-zero id
        Bytes(full.begin(), full.begin() + 22), // 22 bytes
        beaconBytes("ZQ01", 1004, idOf(0x33), ""), // wrong magic
        beaconBytes("ZP02", 1005, idOf(0x33), ""), // wrong version
        beaconBytes("ZP01", 0, idOf(0x44), "port zero"), // dialled at 53319
        beaconBytes("ZP01", 4242, idOf(0x55), ""), // 23 bytes, empty alias
        beaconBytes("ZP01", 1006, idOf(0x66), "", std::uint8_t { 50 }), // length byte lies
        beaconBytes("ZP01", 1111, idOf(0x77), "last"), // the newest port
    };
    for (const auto& d : datagrams)
        sendTo(from2.get(), d, "10.77.0.1", kDiscoveryPort);
    ASSERT_TRUE(log.waitFor({ "10.77.0.2", 1111 }, 3s));

    // The remembered endpoints are probed with their newest port; host 3's online beacon left
    // nothing to probe.
    std::optional<TcpListener> at1111, at7777;
    {
        auto in2 = lab->enter(2);
        at1111.emplace(std::move(TcpListener::listen("", 1111).value()));
    }
    {
        auto in3 = lab->enter(3);
        at7777.emplace(std::move(TcpListener::listen("", 7777).value()));
    }
    r->SweepSubnets(CancelToken().withTimeout(3s));
    r->Stop(); // joins every dial task, so the log is complete

    const std::multiset<Endpoint> want { { "10.77.0.2", 53319 }, { "10.77.0.2", 4242 }, { "10.77.0.2", 1006 },
        { "10.77.0.2", 1111 }, { "10.77.0.2", 1111 } };
    EXPECT_EQ(log.all(), want) << "one dial per accepted beacon plus the sweep's dial of 10.77.0.2:1111";
}

TEST(RadarSweep, StopDuringASweepEndsEveryRadarThreadPromptly)
{
    ZP_NEED_LAB(lab, 1);
    lab->mustRun(1, { "ip", "addr", "add", "10.77.1.1/24", "dev", "eth0" }); // 506 targets
    auto in = lab->enter(1);
    std::thread([] {}).join(); // sanitizer runtimes start a helper thread with the first thread
    const size_t baseline = threadCount();
    auto r = quietRadar(idOf(3));
    ASSERT_TRUE(r->Start());

    Clock::time_point sweepEnded;
    std::thread sweeper([&] {
        r->SweepSubnets(CancelToken().withTimeout(5s));
        sweepEnded = Clock::now();
    });
    // Unanswered probes wait their full 180 ms, so the workers are all busy for a while.
    ASSERT_TRUE(eventually(2s, [&] { return threadCount() >= baseline + 2 + kMaxSweepWorkers; }))
        << "the sweep did not start its workers: " << threadCount() << " threads";

    const auto t0 = Clock::now();
    r->Stop();
    const auto stopTook = Clock::now() - t0;
    sweeper.join();
    EXPECT_LT(stopTook, 500ms);
    EXPECT_LT(sweepEnded - t0, 500ms);
    EXPECT_EQ(threadCount(), baseline) << "a radar thread outlived Stop";

    const auto t1 = Clock::now();
    r->Stop();
    r->SweepSubnets(CancelToken().withTimeout(5s));
    EXPECT_LT(Clock::now() - t1, 50ms) << "a second Stop and a sweep after Stop return at once";
}

TEST(RadarSweep, OneSweepAtATimeAndAgainAfterACancelledOne)
{
    ZP_NEED_LAB(lab, 2);
    lab->mustRun(1, { "ip", "addr", "add", "10.77.1.1/24", "dev", "eth0" }); // a sweep of four waves
    std::optional<TcpListener> node2;
    {
        auto in = lab->enter(2);
        node2.emplace(std::move(TcpListener::listen("", kDiscoveryPort).value()));
    }
    auto in = lab->enter(1);
    DialLog log;
    auto r = quietRadar(idOf(4), log.fn()); // not started: sweeps need no discovery socket
    const Endpoint found { "10.77.0.2", 53319 };

    CancelToken first = CancelToken().withTimeout(5s);
    std::atomic<bool> firstDone { false };
    Clock::time_point firstEnded;
    std::thread sweeper([&] {
        r->SweepSubnets(first);
        firstEnded = Clock::now();
        firstDone = true;
    });
    ASSERT_TRUE(log.waitFor(found, 2s));

    const auto t0 = Clock::now();
    r->SweepSubnets(CancelToken().withTimeout(5s));
    // A sweep of its own would take four probe waves (over 500 ms) and dial the node again.
    EXPECT_LT(Clock::now() - t0, 400ms) << "a second sweep ran while the first one was running";
    EXPECT_FALSE(firstDone.load());

    const auto t1 = Clock::now();
    first.cancel();
    sweeper.join();
    EXPECT_LT(firstEnded - t1, 400ms);
    EXPECT_EQ(log.count(found), 1);

    r->SweepSubnets(CancelToken().withTimeout(5s));
    EXPECT_EQ(log.count(found), 2) << "no sweep ran after a cancelled one";
}

TEST(RadarSweep, WithoutALANOnlyRememberedEndpointsAreProbed)
{
    ZP_NEED_LAB(lab, 1);
    lab->mustRun(1, { "ip", "link", "set", "eth0", "down" });
    auto in = lab->enter(1);
    ASSERT_TRUE(PhysicalLANNetworks().empty());
    auto listener = TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const int port = listener->port();

    DialLog log;
    auto r = quietRadar(idOf(5), log.fn());
    ASSERT_TRUE(r->Start()); // no interface to join the group on; the default join may fail
    r->rememberEndpoint("127.0.0.1", port);
    r->rememberEndpoint("127.0.0.1", 0); // ignored: no port
    r->rememberEndpoint("", 4000); // ignored: no address
    r->rememberEndpoint("127.0.0.2", 70000); // ignored: no such port
    r->SweepSubnets(CancelToken().withTimeout(3s));
    r->Stop();
    EXPECT_EQ(log.all(), (std::multiset<Endpoint> { { "127.0.0.1", port } }));
}
