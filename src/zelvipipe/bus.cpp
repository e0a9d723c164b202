#include "bus.h"

#include "clipkey.h"
#include "debug_log.h"
#include "link_setup.h"
#include "netif.h"
#include "radar.h"
#include "text.h"

#include <algorithm>
#include <charconv>

namespace zelvipipe {

using namespace std::chrono;
using namespace bus_limits;

namespace {

// "host:port" or "[v6]:port" into its parts; false when it does not split or the port is not a
// decimal number.
bool splitHostPort(const std::string& endpoint, std::string& host, long long& port)
{
    const auto colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon + 1 >= endpoint.size())
        return false;
    host = endpoint.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;
    const char* first = endpoint.data() + colon + 1;
    const char* last = endpoint.data() + endpoint.size();
    auto [p, ec] = std::from_chars(first, last, port);
    return ec == std::errc() && p == last;
}

} // namespace

Result<std::unique_ptr<Bus>> StartBus(BusConfig cfg)
{
    if (!cfg.Identity)
        return fail("zelvipipe: nil identity");
    std::unique_ptr<Bus> bus(new Bus());
    bus->id_ = cfg.Identity;

    Result<TcpListener> ln = fail("unset");
    if (cfg.Addr.empty()) {
        ln = TcpListener::listen("", kDefaultPort);
        if (!ln)
            ln = TcpListener::listen("", 0);
    } else {
        std::string host;
        long long port = 0;
        if (!splitHostPort(cfg.Addr, host, port) || port < 0 || port > 65535)
            ln = fail(concat("invalid listen address ", cfg.Addr));
        else
            ln = TcpListener::listen(host, static_cast<std::uint16_t>(port));
    }
    if (!ln)
        return fail(Error::wrap(concat("zelvipipe: listen tcp: ", ln.error().message()), ln.error()));
    bus->ln_ = std::move(*ln);
    bus->port_.store(bus->ln_.port());
    bus->cfg_ = std::move(cfg);

    Bus* b = bus.get();
    b->threads_.spawn([b] { b->acceptLoop(); });

    if (!b->cfg_.DisableRadar) {
        b->radar_ = newRadar(
            b->id_->ID, [b] { return b->alias(); }, [b] { return b->Port(); },
            [b](const NodeID& id) { return b->isPeerOnline(id); },
            [b](const std::string& host, int port) { b->ConnectEndpoint(host, port); });
        for (const auto& ep : b->cfg_.KnownEndpoints) {
            std::string host;
            long long port = 0;
            if (splitHostPort(ep, host, port))
                b->radar_->rememberEndpoint(host, static_cast<int>(port));
        }
        if (auto st = b->radar_->Start(); !st)
            debugLog("bus: radar start: ", st.error().message());
        b->threads_.spawn([b] { b->meshWatchdog(); });
    }
    return bus;
}

Bus::~Bus() { Stop(); }

steady_clock::time_point Bus::now() const { return cfg_.Clock ? cfg_.Clock() : steady_clock::now(); }

void Bus::acceptLoop()
{
    for (;;) {
        auto fd = ln_.accept();
        if (!fd) {
            if (!fd.error().is(ErrorKind::ClosedConnection))
                debugLog("bus: accept: ", fd.error().message());
            return;
        }
        const std::string host = remoteHost(fd->get());
        {
            std::lock_guard lock(mu_);
            if (closed_)
                return;
            if (pendingSetups_ >= kMaxPendingSetups || pendingByHost_[host] >= kMaxPendingSetupsPerHost) {
                debugLog("bus: refusing connection from ", host, ": too many link set-ups in progress");
                if (pendingByHost_[host] == 0)
                    pendingByHost_.erase(host);
                continue; // the descriptor closes here
            }
            ++pendingSetups_;
            ++pendingByHost_[host];
        }
        setNoDelay(fd->get());
        setKeepAlive(fd->get(), kKeepAlive);
        auto conn = TlsConn::create(std::move(*fd), id_->ServerTLSConfig(), ctx_);
        threads_.spawn([this, host, conn = conn ? std::move(*conn) : nullptr]() mutable {
            if (conn)
                handshakeAndAdmit(std::move(conn), false);
            std::lock_guard lock(mu_);
            --pendingSetups_;
            if (--pendingByHost_[host] == 0)
                pendingByHost_.erase(host);
        });
    }
}

void Bus::ConnectEndpoint(const std::string& host, long long port)
{
    if (host.empty() || port <= 0 || port > 65535)
        return;
    const std::string addr = joinHostPort(host, port);
    {
        std::lock_guard lock(mu_);
        if (closed_ || dialing_.contains(addr))
            return;
        for (const auto& [id, s] : sessions_)
            if (s->ip() == host && s->hello().ListenPort == port && s->SinceLastRecv() < kAliveForDial)
                return;
        dialing_.insert(addr);
    }
    threads_.spawn([this, host, port, addr] {
        DialOptions opts;
        opts.timeout = duration_cast<milliseconds>(kDialTimeout);
        opts.keepAlive = kKeepAlive;
        if (auto local = LocalIPForPeer(host))
            opts.sourceIP = ipString(*local);
        auto fd = dialTCP(host, static_cast<std::uint16_t>(port), opts, ctx_);
        if (fd) {
            setNoDelay(fd->get());
            if (auto conn = TlsConn::create(std::move(*fd), id_->ClientTLSConfig(), ctx_))
                handshakeAndAdmit(std::move(*conn), true);
        } else {
            debugLog("bus: dial ", addr, ": ", fd.error().message());
        }
        std::lock_guard lock(mu_);
        dialing_.erase(addr);
    });
}

sessionCallbacks Bus::callbacksFor()
{
    sessionCallbacks cb;
    cb.receiveDir = cfg_.ReceiveDir;
    cb.autoAccept = cfg_.AutoAccept;
    cb.onRTT = [this] { emitPeers(); };
    cb.onClipText = [this](const PeerInfo& from, const std::string& text) {
        if (acceptInboundClip(CanonicalTextKey(text)) && cfg_.OnClipText)
            cfg_.OnClipText(from, text);
    };
    cb.onClipImg = [this](const PeerInfo& from, Bytes png) {
        if (acceptInboundClip(CanonicalImageKey(png)) && cfg_.OnClipImage)
            cfg_.OnClipImage(from, png);
    };
    cb.onProgress = cfg_.OnProgress;
    cb.onFileDone = [this](const PeerInfo& from, const ReceivedFile& file) {
        if (file.Clipboard && !file.Path.empty() && !acceptInboundClip(CanonicalFilesKey({ file.Path })))
            return;
        if (cfg_.OnFileReceived)
            cfg_.OnFileReceived(from, file);
    };
    cb.onClosed = [this](const std::shared_ptr<PeerSession>& s) { onSessionClosed(s); };
    cb.inboundRefusal = cfg_.InboundRefusal;
    cb.onInboundFailed = cfg_.OnInboundFailed;
    cb.keepModTimes = cfg_.KeepModTimes;
    cb.keepModes = cfg_.KeepModes;
    return cb;
}

void Bus::handshakeAndAdmit(std::unique_ptr<TlsConn> conn, bool outbound)
{
    auto link = setUpLink(std::move(conn), id_->ID,
                          [this] { return HelloPayload { alias(), cfg_.Model, cfg_.Platform, Port() }; }, ctx_);
    if (!link) {
        debugLog("bus: link set-up (", outbound ? "dialled" : "accepted", "): ", link.error().message());
        return;
    }
    const NodeID peer = link->peer;
    if (link->hello.ListenPort > 0) {
        if (radar_)
            radar_->rememberEndpoint(link->ip, static_cast<int>(link->hello.ListenPort));
        if (cfg_.OnEndpointSeen && !link->ip.empty())
            cfg_.OnEndpointSeen(joinHostPort(link->ip, link->hello.ListenPort));
    }
    auto session = newPeerSession(peer, std::move(link->hello), std::move(link->ip), std::move(link->conn), outbound,
                                  callbacksFor());

    std::shared_ptr<PeerSession> old;
    {
        std::unique_lock lock(mu_);
        if (closed_) {
            lock.unlock();
            session->Close();
            return;
        }
        auto it = sessions_.find(peer);
        if (it != sessions_.end()) {
            if (it->second->SinceLastRecv() <= kAliveForTieBreak) {
                // Of two live links between the same pair, the one dialled by the node with the
                // smaller NodeID survives; both nodes reach the same verdict.
                const bool survives = outbound == (id_->ID < peer);
                if (!survives) {
                    lock.unlock();
                    debugLog("bus: ", peer.Hex().substr(0, 8), ": duplicate link loses the tie-break");
                    session->Close();
                    return;
                }
            }
            old = std::move(it->second);
            it->second = session;
        } else {
            sessions_.emplace(peer, session);
        }
    }
    if (old)
        old->Close();
    session->start(threads_);
    debugLog("bus: admitted ", peer.Hex().substr(0, 8), " (", session->hello().Alias, ") ",
             outbound ? "dialled" : "accepted");
    emitPeers();
}

void Bus::onSessionClosed(const std::shared_ptr<PeerSession>& s)
{
    bool roam = false;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(s->id());
        if (it == sessions_.end() || it->second != s)
            return; // replaced, suspended or stopped
        sessions_.erase(it);
        roam = radar_ && !closed_;
    }
    emitPeers();
    if (roam) {
        threads_.spawn([this] {
            if (ctx_.sleepFor(kRoamDelay))
                RoamNow();
        });
    }
}

void Bus::RoamNow()
{
    if (!radar_)
        return;
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return;
    }
    threads_.spawn([this] {
        CancelToken token = ctx_.withTimeout(kRoamLimit);
        threads_.spawn([this, token] { radar_->BurstBeacons(token); });
        radar_->SweepSubnets(token);
        token.cancel();
    });
}

void Bus::meshWatchdog()
{
    auto joined = [] {
        std::string key;
        for (const auto& a : LANAddresses())
            key += (key.empty() ? "" : ",") + a;
        return key;
    };
    std::string lanKey = joined();
    RoamNow();
    auto nextSweep = steady_clock::now() + kIdleSweepEvery;
    auto nextCheck = steady_clock::now() + kAddressCheckEvery;
    auto nextBeacon = steady_clock::now() + kBeaconEvery;
    for (;;) {
        const auto wake = std::min({ nextSweep, nextCheck, nextBeacon });
        if (!ctx_.sleepFor(wake - steady_clock::now()))
            return;
        const auto t = steady_clock::now();
        if (t >= nextSweep) {
            nextSweep += kIdleSweepEvery;
            if (PeerCount() == 0) {
                threads_.spawn([this] {
                    CancelToken token = ctx_.withTimeout(kIdleSweepLimit);
                    radar_->SweepSubnets(token);
                });
            }
        }
        if (t >= nextCheck) {
            nextCheck += kAddressCheckEvery;
            if (std::string key = joined(); key != lanKey) {
                debugLog("bus: LAN addresses changed to ", key);
                lanKey = std::move(key);
                RoamNow();
            }
        }
        if (t >= nextBeacon) {
            nextBeacon += kBeaconEvery;
            radar_->BroadcastBeacon();
        }
    }
}

std::vector<PeerInfo> Bus::Peers() const
{
    std::vector<PeerInfo> out;
    {
        std::lock_guard lock(mu_);
        out.reserve(sessions_.size());
        for (const auto& [id, s] : sessions_)
            out.push_back(s->info());
    }
    std::sort(out.begin(), out.end(), [](const PeerInfo& a, const PeerInfo& b) {
        if (a.Alias != b.Alias)
            return a.Alias < b.Alias;
        return a.ID.Hex() < b.ID.Hex();
    });
    return out;
}

void Bus::emitPeers()
{
    if (!cfg_.OnPeersChanged)
        return;
    std::lock_guard lock(reportMu_);
    cfg_.OnPeersChanged(Peers());
}

int Bus::PeerCount() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(sessions_.size());
}

bool Bus::isPeerOnline(const NodeID& id) const
{
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    return it != sessions_.end() && it->second->SinceLastRecv() < kOnlineForRadar;
}

std::string Bus::alias() const
{
    if (cfg_.Alias) {
        std::string a(trimSpace(cfg_.Alias()));
        if (!a.empty())
            return a;
    }
    return "Zelvi";
}

std::vector<std::shared_ptr<PeerSession>> Bus::targetSessions(const NodeID& target) const
{
    std::vector<std::shared_ptr<PeerSession>> out;
    std::lock_guard lock(mu_);
    if (target.IsZero()) {
        for (const auto& [id, s] : sessions_)
            out.push_back(s);
    } else if (auto it = sessions_.find(target); it != sessions_.end()) {
        out.push_back(it->second);
    }
    return out;
}

void Bus::SuspendSessions()
{
    std::map<NodeID, std::shared_ptr<PeerSession>> taken;
    {
        std::lock_guard lock(mu_);
        taken.swap(sessions_);
    }
    for (auto& [id, s] : taken)
        s->Close();
}

void Bus::Stop()
{
    std::map<NodeID, std::shared_ptr<PeerSession>> taken;
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return;
        closed_ = true;
        taken.swap(sessions_);
    }
    ctx_.cancel();
    if (radar_)
        radar_->Stop();
    ln_.close();
    for (auto& [id, s] : taken)
        s->Close();
    threads_.joinAll();
    ln_ = TcpListener(); // the port is free again once Stop returns
}

bool Bus::acceptInboundClip(const std::string& key)
{
    if (key.empty())
        return true;
    std::lock_guard lock(mu_);
    return echo_.acceptInboundClip(key, now());
}

bool Bus::checkOutboundClip(const std::string& key, bool isAuto)
{
    if (key.empty())
        return true;
    std::lock_guard lock(mu_);
    return echo_.checkOutboundClip(key, isAuto, now());
}

} // namespace zelvipipe
