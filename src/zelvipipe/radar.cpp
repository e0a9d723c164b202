#include "radar.h"

#include "io_wait.h"
#include "sockopt.h"
#include "tcp.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <vector>

namespace zelvipipe {

namespace {

constexpr size_t kReceiveBuffer = 512;
constexpr std::chrono::milliseconds kBurstDelays[]
    = { std::chrono::milliseconds(0), std::chrono::milliseconds(250), std::chrono::milliseconds(900) };
// After two failed reads in a row the receive loop waits this long before the next one, so that
// a socket in a lasting error state cannot keep a core busy.
constexpr int kReadErrorPauseMs = 50;

constexpr IPv4 kLimitedBroadcast { 255, 255, 255, 255 };

struct Probe {
    std::string host;
    int port;
};

// One sweep's two work lists, the networks it was planned from, and the count of its workers
// still running.
struct SweepWork {
    static constexpr int kSubnet = 0;
    static constexpr int kRemembered = 1;
    std::vector<Probe> lists[2];
    // Read once per sweep: each probe picks its source address from these instead of reading the
    // interface table again (a netlink dump per probe, hundreds per sweep).
    std::vector<InterfaceNetwork> nets;
    std::atomic<size_t> next[2] { 0, 0 };
    std::mutex mu;
    std::condition_variable cv;
    size_t running { 0 };
};

} // namespace

radar::radar(NodeID selfID, AliasFn aliasFn, TcpPortFn tcpPortFn, IsOnlineFn isOnline, DialPeerFn dialPeer)
    : selfID_(selfID)
    , aliasFn_(std::move(aliasFn))
    , tcpPortFn_(std::move(tcpPortFn))
    , isOnline_(std::move(isOnline))
    , dialPeer_(std::move(dialPeer))
    , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

radar::~radar()
{
    Stop();
}

std::unique_ptr<radar> newRadar(NodeID selfID, radar::AliasFn aliasFn, radar::TcpPortFn tcpPortFn,
    radar::IsOnlineFn isOnline, radar::DialPeerFn dialPeer)
{
    return std::make_unique<radar>(
        selfID, std::move(aliasFn), std::move(tcpPortFn), std::move(isOnline), std::move(dialPeer));
}

radar::SocketRef radar::socket() const
{
    std::lock_guard lock(mu_);
    return closed_ ? nullptr : pc_;
}

bool radar::isClosed() const
{
    std::lock_guard lock(mu_);
    return closed_;
}

bool radar::spawnLocked(std::move_only_function<void()> fn)
{
    if (closed_)
        return false;
    threads_.spawn(std::move(fn));
    return true;
}

Status radar::Start()
{
    if (!wake_.valid())
        return fail(Error::fromErrno("zelvipipe: radar eventfd", errno));
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return fail(Error("zelvipipe: radar stopped", ErrorKind::ClosedConnection));
        if (pc_)
            return {};
    }
    auto fd = listenDiscoveryUDP(kDiscoveryPort);
    if (!fd)
        fd = listenDiscoveryUDP(0); // still sends beacons and sweeps, hears nothing
    if (!fd)
        return fail(fd.error());
    setMulticastTTLAndLoop(fd->get(), 1, true);
    auto pc = std::make_shared<const UniqueFd>(std::move(*fd));
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return fail(Error("zelvipipe: radar stopped", ErrorKind::ClosedConnection));
        pc_ = pc;
    }
    refreshMulticastGroups();
    std::lock_guard lock(mu_);
    spawnLocked([this, pc] { readLoop(pc); });
    return {};
}

void radar::Stop()
{
    std::call_once(once_, [this] {
        SocketRef pc;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            pc = std::move(pc_);
        }
        life_.cancel();
        if (wake_.valid())
            signalEventFd(wake_.get());
        threads_.joinAll();
        // The socket closes here, or when the last sender still holding it finishes its call.
    });
}

void radar::rememberEndpoint(const std::string& ip, int port)
{
    if (ip.empty() || port <= 0 || port > 65535)
        return;
    std::lock_guard lock(mu_);
    if (auto it = knownIPs_.find(ip); it != knownIPs_.end()) {
        knownOrder_.erase(it->second.seq);
        knownIPs_.erase(it);
    }
    while (knownIPs_.size() >= kMaxKnownEndpoints) {
        auto oldest = knownOrder_.begin();
        knownIPs_.erase(oldest->second);
        knownOrder_.erase(oldest);
    }
    const std::uint64_t seq = ++knownSeq_;
    knownIPs_.emplace(ip, Known { port, seq });
    knownOrder_.emplace(seq, ip);
}

size_t radar::knownEndpoints() const
{
    std::lock_guard lock(mu_);
    return knownIPs_.size();
}

void radar::refreshMulticastGroups()
{
    SocketRef pc = socket();
    if (!pc)
        return;
    const auto nets = PhysicalLANNetworks();
    // The one place the radar's lock is held across socket calls: joins are quick and must not
    // race each other over the joined table.
    std::lock_guard lock(mu_);
    for (const auto& n : nets) {
        const int index = n.Interface.index;
        if (!n.Interface.has(FlagMulticast) || index <= 0 || joined_.contains(index))
            continue;
        if (joinMulticastGroup(pc->get(), group_, index))
            joined_[index] = true;
    }
    if (joined_.empty())
        (void)joinMulticastGroup(pc->get(), group_, 0);
}

Bytes radar::encodeBeacon() const
{
    std::string alias = aliasFn_ ? aliasFn_() : std::string();
    long long port = tcpPortFn_ ? tcpPortFn_() : 0;
    return zelvipipe::encodeBeacon(selfID_, alias, port);
}

void radar::BroadcastBeacon()
{
    SocketRef pc = socket();
    if (!pc)
        return;
    refreshMulticastGroups();
    const Bytes beacon = encodeBeacon();
    for (const auto& n : PhysicalLANNetworks()) {
        if (n.Broadcast) {
            (void)sendDatagram(pc->get(), beacon, *n.Broadcast, kDiscoveryPort);
            // The same broadcast from a socket bound to the interface's own address leaves through
            // that interface even where the system would route the shared socket's copy elsewhere.
            if (auto tmp = openBroadcastSender(n.IP))
                (void)sendDatagram(tmp->get(), beacon, *n.Broadcast, kDiscoveryPort);
        }
        // Each multicast datagram names its interface itself, so two passes running at once
        // (the periodic pass and a burst) cannot redirect each other's copies.
        if (n.Interface.has(FlagMulticast) && n.Interface.index > 0)
            (void)sendDatagram(pc->get(), beacon, group_, kDiscoveryPort, n.Interface.index);
    }
    (void)sendDatagram(pc->get(), beacon, kLimitedBroadcast, kDiscoveryPort);
}

void radar::BurstBeacons(const CancelToken& token)
{
    const CancelToken tok = token.linkedWith(life_);
    for (auto delay : kBurstDelays) {
        if (delay.count() > 0 && !tok.sleepFor(delay))
            return;
        if (tok.done())
            return;
        BroadcastBeacon();
    }
}

void radar::readLoop(SocketRef pc)
{
    std::vector<std::uint8_t> buf(kReceiveBuffer);
    int failures = 0;
    // The networks beacon senders must be on, read again at most once a second: a flood of
    // datagrams must not turn into a flood of interface-table reads.
    std::vector<InterfaceNetwork> nets;
    std::optional<std::chrono::steady_clock::time_point> netsRead;
    for (;;) {
        if (auto st = waitIO(pc->get(), POLLIN, kNoDeadline, {}, wake_.get()); !st) {
            if (st.error().is(ErrorKind::ClosedConnection) || isClosed())
                return;
        } else {
            sockaddr_storage from {};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(
                pc->get(), buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n >= 0) {
                failures = 0;
                if (const auto now = std::chrono::steady_clock::now();
                    !netsRead || now - *netsRead >= kSenderCheckRefresh) {
                    nets = PhysicalLANNetworks();
                    netsRead = now;
                }
                handleDatagram(ByteView(buf.data(), static_cast<size_t>(n)), &from, fromLen, nets);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            if (isClosed())
                return;
        }
        if (++failures >= 2) {
            pollfd p { wake_.get(), POLLIN, 0 };
            ::poll(&p, 1, kReadErrorPauseMs);
        }
    }
}

void radar::handleDatagram(ByteView data, const void* from, unsigned fromLen, const std::vector<InterfaceNetwork>& nets)
{
    auto* sa = static_cast<const sockaddr*>(from);
    if (fromLen < sizeof(sockaddr_in) || sa->sa_family != AF_INET)
        return;
    auto beacon = parseBeacon(data);
    if (!beacon || beacon->id == selfID_ || beacon->id.IsZero())
        return;
    if (isOnline_ && isOnline_(beacon->id))
        return;
    IPv4 ip {};
    std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    // The endpoint is where the datagram came from, never an address inside it.
    const std::string host = ipString(ip);
    // A real neighbour's beacon comes from one of our subnets; anything else is forged or has
    // been routed here, and could only send dials to wherever its sender likes.
    if (!LocalIPForPeer(host, nets))
        return;
    const int port = beacon->port == 0 ? kDiscoveryPort : beacon->port;
    rememberEndpoint(host, port);
    // The mesh dials in the background and bounds its dials itself; calling it here costs no
    // thread of ours.
    if (dialPeer_)
        dialPeer_(host, port, false);
}

void radar::SweepSubnets(const CancelToken& token)
{
    auto work = std::make_shared<SweepWork>();
    {
        std::lock_guard lock(mu_);
        if (sweeping_ || closed_)
            return;
        sweeping_ = true;
        for (const auto& [ip, known] : knownIPs_)
            work->lists[SweepWork::kRemembered].push_back(Probe { ip, known.port });
    }
    struct ClearSweeping {
        radar* r;
        ~ClearSweeping()
        {
            std::lock_guard lock(r->mu_);
            r->sweeping_ = false;
        }
    } clear { this };

    // Remembered endpoints go with their own ports, the neighbourhood on the discovery port. The
    // two lists share one pool of at most 128 workers, so the number of remembered endpoints
    // never sets the number of threads, and most of the pool starts on the neighbourhood, so
    // that remembered endpoints never keep it waiting.
    // A neighbour remembered on the discovery port stays on the neighbourhood's list.
    auto& subnetList = work->lists[SweepWork::kSubnet];
    work->nets = PhysicalLANNetworks();
    for (auto& target : buildSubnetTargets(work->nets))
        subnetList.push_back(Probe { std::move(target), kDiscoveryPort });
    std::set<std::string> neighbours;
    for (const auto& p : subnetList)
        neighbours.insert(p.host);
    std::erase_if(work->lists[SweepWork::kRemembered],
        [&](const Probe& p) { return p.port == kDiscoveryPort && neighbours.contains(p.host); });
    const size_t subnet = work->lists[SweepWork::kSubnet].size();
    const size_t known = work->lists[SweepWork::kRemembered].size();
    if (subnet + known == 0)
        return;

    const CancelToken tok = token.linkedWith(life_);
    const size_t subnetWorkers = std::min(subnet, known > 0 ? kSubnetSweepWorkers : kMaxSweepWorkers);
    const size_t workers = std::min(subnet + known, kMaxSweepWorkers);
    for (size_t i = 0; i < workers; ++i) {
        const int first = i < subnetWorkers ? SweepWork::kSubnet : SweepWork::kRemembered;
        {
            std::lock_guard w(work->mu);
            ++work->running;
        }
        bool started;
        {
            std::lock_guard lock(mu_);
            started = spawnLocked([this, work, tok, first] {
                for (int list : { first, 1 - first }) {
                    for (;;) {
                        if (tok.done())
                            break;
                        const size_t k = work->next[list].fetch_add(1);
                        if (k >= work->lists[list].size())
                            break;
                        probeTCPAndDial(tok, work->lists[list][k].host, work->lists[list][k].port, work->nets);
                    }
                }
                std::lock_guard w(work->mu);
                if (--work->running == 0)
                    work->cv.notify_all();
            });
        }
        if (!started) {
            std::lock_guard w(work->mu);
            --work->running;
            break;
        }
    }
    // Every worker ends within one probe time-out of the token being done.
    std::unique_lock w(work->mu);
    work->cv.wait(w, [&] { return work->running == 0; });
}

void radar::probeTCPAndDial(
    const CancelToken& token, const std::string& host, int port, const std::vector<InterfaceNetwork>& nets)
{
    DialOptions opts;
    opts.timeout = kProbeTimeout;
    opts.ipv4Only = true;
    if (auto local = LocalIPForPeer(host, nets))
        opts.sourceIP = ipString(*local);
    auto conn = dialTCP(host, static_cast<std::uint16_t>(port), opts, token);
    if (!conn)
        return;
    conn->reset(); // nothing is sent: the mesh makes the real connection
    if (dialPeer_)
        dialPeer_(host, port, true);
}

} // namespace zelvipipe
