/*
 * Starts and stops a node, runs the timers that look for peers, and answers questions about the
 * session table. StartBus binds the listener, fills the shared parts and spawns the accept loop,
 * then adds the radar and its watchdog unless they are disabled. mu_ guards the table and the
 * closed_ flag; sessions are copied or swapped out under it and closed after it is released,
 * because their closing path takes it again. Stop sets closed_ first, which bars new links, and
 * then takes the node down in a fixed order.
 */
#include "bus.h"

#include "debug_log.h"
#include "folder_sync.h"
#include "inbound_limits.h"
#include "netif.h"
#include "radar.h"
#include "text.h"
#include "writer_pool.h"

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
    // Splits at the last colon, so "[fe80::1]:53319" gives "fe80::1" and 53319, while a bare
    // "fe80::1:80" is refused because its host part still holds a colon. ":8080" passes with an
    // empty host.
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
    // Requiring p == last refuses "80x", and a number too large for long long fails through ec. A
    // minus sign does parse, so the range is for the caller to check, as StartBus does.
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
        // Only the default port has a fallback: when it is taken, port 0 lets the system choose
        // one. An address given in the configuration either works or makes StartBus fail.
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
    // Returning here destroys a half-built Bus, and its destructor still runs Stop. That is why
    // Stop tests the radar, the pools and the folders for null.
    if (!ln)
        return fail(Error::wrap(concat("zelvipipe: listen tcp: ", ln.error().message()), ln.error()));
    bus->ln_ = std::move(*ln);
    // Read back from the listener, since after a bind to port 0 only the listener knows the
    // number. Port() and the hello sent to peers announce this value.
    bus->port_.store(bus->ln_.port());
    bus->cfg_ = std::move(cfg);
    bus->limits_ = InboundLimits::create();
    bus->writers_ = std::make_shared<WriterPool>(kPartWriterThreads);
    bus->committers_ = std::make_shared<WriterPool>(kCommitThreads, "zp-committer");
    bus->folders_ = std::make_shared<FolderSync>();

    // The threads and radar callbacks hold a plain pointer, which stays valid because the
    // destructor goes through Stop, and Stop joins the threads before any member is gone.
    Bus* b = bus.get();
    b->threads_.spawn([b] { b->acceptLoop(); });

    if (!b->cfg_.DisableRadar) {
        b->radar_ = newRadar(
            b->id_->ID, [b] { return b->alias(); }, [b] { return b->Port(); },
            [b](const NodeID& id) { return b->isPeerOnline(id); },
            [b](const std::string& host, int port, bool confirmed) { b->dialEndpoint(host, port, !confirmed); });
        for (const auto& ep : b->cfg_.KnownEndpoints) {
            std::string host;
            long long port = 0;
            if (splitHostPort(ep, host, port))
                b->radar_->rememberEndpoint(host, static_cast<int>(port));
        }
        // A radar that does not start is only logged: the node still listens and can be dialled.
        if (auto st = b->radar_->Start(); !st)
            debugLog("bus: radar start: ", st.error().message());
        b->threads_.spawn([b] { b->meshWatchdog(); });
    }
    return bus;
}

Bus::~Bus()
{
    Stop();
}

// Only the echo filter's windows follow an injected clock. The watchdog and the drain deadline
// read steady_clock directly, so a test clock does not move them.
steady_clock::time_point Bus::now() const
{
    return cfg_.Clock ? cfg_.Clock() : steady_clock::now();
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
    // Returns to the caller at once. The burst runs beside the sweep on its own thread, and the
    // cancel after the sweep ends the burst too, so that neither goes on for the full kRoamLimit
    // when the subnets are done early.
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
    // One thread serves three deadlines by sleeping until the earliest. Counted from the start in
    // seconds, it wakes at 2 (check), 2.5 (beacon), 4 (check), 5 (beacon) and 6 (check and sweep).
    // Each deadline advances from its old value rather than from now, so late wake-ups do not add
    // up to drift.
    for (;;) {
        const auto wake = std::min({ nextSweep, nextCheck, nextBeacon });
        if (!ctx_.sleepFor(wake - steady_clock::now()))
            return;
        const auto t = steady_clock::now();
        if (t >= nextSweep) {
            nextSweep += kIdleSweepEvery;
            if (PeerCount() == 0) {
                // On its own thread, so that a slow sweep delays neither beacons nor address
                // checks. Its limit of 4 s runs out before the next sweep is due at 6 s.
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
    // Sorted after mu_ is released. The id settles equal aliases, so two peers with the same name
    // do not swap places between reports.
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
    // Peers() takes mu_ inside this lock, so the order is reportMu_ and then mu_. Calling
    // emitPeers with mu_ held would deadlock.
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
    // A session silent for 10 s or more counts as offline here, although PeerCount still includes
    // it until it leaves the table.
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
        // With the table emptied first, onSessionClosed no longer finds these sessions and returns
        // early, so their closing triggers neither a peer report nor a roam. closed_ stays false,
        // so new links may still be admitted.
        taken.swap(sessions_);
        orphans_.clear();
    }
    linkCv_.notify_all();
    for (auto& [id, s] : taken)
        s->Close();
}

void Bus::Stop()
{
    std::map<NodeID, std::shared_ptr<PeerSession>> taken;
    {
        std::lock_guard lock(mu_);
        // Only the first call does the work; a second returns at once, even while the first is
        // still waiting.
        if (closed_)
            return;
        closed_ = true;
        taken.swap(sessions_);
        orphans_.clear();
    }
    linkCv_.notify_all();
    if (radar_)
        radar_->Stop();
    ln_.close();
    // Before the lifetime ends (which cuts every read short): a text pushed just before Stop
    // must not be lost to a connection reset while the peer has yet to read it.
    for (auto& [id, s] : taken)
        s->Drain();
    // One deadline shared by all sessions: ten slow peers hold Stop up for about 500 ms here, not
    // for 5 s.
    const auto drained = steady_clock::now() + kStopDrain;
    for (auto& [id, s] : taken)
        s->waitClosed(drained);
    ctx_.cancel();
    for (auto& [id, s] : taken)
        s->Close();
    threads_.joinAll();
    // Every session has ended: the files they were committing are finished (their
    // acknowledgements go nowhere now), then their folders flushed, and then the writers are idle.
    if (committers_)
        committers_->shutdown();
    if (folders_)
        folders_->shutdown();
    if (writers_)
        writers_->shutdown();
    ln_ = TcpListener(); // the port is free again once Stop returns
}

bool Bus::acceptInboundClip(const std::string& key)
{
    // A clip without a key cannot be compared, so it passes and leaves the filter untouched.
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
