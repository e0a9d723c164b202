// The link wiring: the Bus started on a thread of its own, its callbacks moved onto the UI
// thread, the peer list and the target choice, the remembered endpoints and DNS-SD.
#include "app/debug_text.h"
#include "app/effect.h"
#include "app/endpoint_resolver.h"
#include "app/zelvi_app.h"
#include "zelvipipe/mono_clock.h"

#include "locales/messages.h"
#include "zelvipipe/debug_log.h"
#include "zelvipipe/netif.h"
#include "zelvipipe/text.h"

#include <algorithm>

namespace zelvi {

using zelvipipe::monoNanos;

using zelvipipe::debugEnabled;
using zelvipipe::debugLog;

// The endpoints are copied before the thread starts, so the new thread does not read prefs_. If
// the identity or the link fails, the thread logs it and ends with bus_ unset and onBusStarted not
// called.
void ZelviApp::startBus()
{
    std::vector<std::string> endpoints = prefs_.KnownEndpoints;
    threads_.spawn([this, endpoints = std::move(endpoints)]() mutable {
        zelvipipe::nameThisThread("zelvi-start");
        auto identity = zelvipipe::LoadIdentity(identityDir_);
        if (!identity) {
            debugLog("app: identity: ", identity.error().message());
            return;
        }
        // The identity is passed as a copy because the log line after the start still reads its
        // ID.
        auto started = zelvipipe::StartBus(busConfig(*identity, std::move(endpoints)));
        if (!started) {
            debugLog("app: link start: ", started.error().message());
            return;
        }
        std::shared_ptr<zelvipipe::Bus> bus(std::move(*started));
        {
            // closing_ is tested under the lock, so a start that finishes after closing began does
            // not publish its bus; it stops that bus itself below.
            std::lock_guard lock(busMu_);
            if (!closing_)
                bus_ = bus;
        }
        if (closing_) {
            bus->Stop();
            return;
        }
        debugLog("app: link up on port ", bus->Port(), " as ", (*identity)->ID.Hex());
        post([this, bus] { onBusStarted(bus); });
    });
}

// Alias, receive directory and auto-accept are given as functions, so the link asks for the
// present value each time, while model and platform are fixed at the start. The event callbacks
// copy their arguments into the posted work, which runs after the references they came with may be
// gone.
zelvipipe::BusConfig ZelviApp::busConfig(zelvipipe::IdentityPtr identity, std::vector<std::string> endpoints)
{
    zelvipipe::BusConfig cfg;
    cfg.Identity = std::move(identity);
    cfg.Alias = [this] { return aliasAtomic_.load(); };
    cfg.Model = model_;
    cfg.Platform = plat_;
    cfg.ReceiveDir = [this] { return receiveDir(); };
    cfg.AutoAccept = [this] { return autoAtomic_.load(); };
    cfg.KnownEndpoints = std::move(endpoints);
    cfg.OnPeersChanged = [this](const std::vector<zelvipipe::PeerInfo>& list) {
        // The addresses are gathered before posting, which keeps that query off the UI thread.
        // They are set ahead of the peer list, so handlers of the peer change find them up to
        // date.
        auto ips = zelvipipe::LANAddresses();
        post([this, list, ips = std::move(ips)]() mutable {
            setLanIPs(std::move(ips));
            onPeersUpdated(std::move(list));
        });
    };
    cfg.OnEndpointSeen = [this](const std::string& ep) { post([this, ep] { rememberEndpoint(ep); }); };
    cfg.OnClipText = [this](const zelvipipe::PeerInfo& p, const std::string& text) {
        if (debugEnabled())
            debugLog("clip: t=", monoNanos(), " text arrived");
        post([this, p, text] { onRemoteClipText(p, text); });
    };
    cfg.OnClipImage = [this](const zelvipipe::PeerInfo& p, const zelvipipe::Bytes& png) {
        if (debugEnabled())
            debugLog("clip: t=", monoNanos(), " image arrived");
        post([this, p, png] { onRemoteClipImage(p, png); });
    };
    cfg.OnProgress = [this](const zelvipipe::TransferProgress& tp) { post([this, tp] { onProgress(tp); }); };
    cfg.OnFileReceived = [this](const zelvipipe::PeerInfo& p, const zelvipipe::ReceivedFile& f) {
        post([this, p, f] { onRemoteFile(p, f); });
    };
    // Runs last, so it can override any field set above.
    if (options_.tuneBus)
        options_.tuneBus(cfg);
    return cfg;
}

void ZelviApp::onBusStarted(const std::shared_ptr<zelvipipe::Bus>& bus)
{
    // Set here as well, so that the addresses are known before the first peer change.
    setLanIPs(zelvipipe::LANAddresses());
    startBonjour(bus);
    flushPendingShares();
    emit busStarted(bus->Port());
}

void ZelviApp::onPeersUpdated(std::vector<zelvipipe::PeerInfo> list)
{
    if (zelvipipe::debugEnabled()) {
        std::string line = zelvipipe::concat("app: peers ", static_cast<int>(list.size()));
        for (const auto& p : list)
            line += zelvipipe::concat(" ", debugText(p.Alias), "@", p.IP, ":", p.ListenPort);
        debugLog(line);
    }
    // peers_ is replaced before the model, the signal and the selection test, so all of them work
    // from the new list.
    peers_ = std::move(list);
    peerModel_->setPeers(peers_);
    emit peersChanged();
    // A selection whose peer has left is cleared, after which selectedTarget falls back to the
    // sole peer or to all. This comes before the flush below, so waiting shares do not meet a
    // stale choice.
    if (!selectedHex_.empty()
        && std::none_of(peers_.begin(), peers_.end(), [&](const auto& p) { return p.ID.Hex() == selectedHex_; }))
        setSelectedHex("");
    if (!peers_.empty())
        flushPendingShares();
}

// With peers A and B, choosing B gives B and choosing none gives the "all" label with a default
// NodeID. With A alone, A is the target even when unselected. Without peers the target is empty.
Target ZelviApp::selectedTarget() const
{
    if (peers_.empty())
        return Target {};
    for (const auto& p : peers_)
        if (p.ID.Hex() == selectedHex_)
            return Target { p.Alias, p.ID };
    if (peers_.size() == 1)
        return Target { peers_.front().Alias, peers_.front().ID };
    return Target { AllPeersChip(scope(), std::to_string(peers_.size())), zelvipipe::NodeID {} };
}

void ZelviApp::rememberEndpoint(const std::string& endpoint)
{
    if (endpoint.empty())
        return;
    updatePrefs([&](zelvi::prefs& p) {
        auto& list = p.KnownEndpoints;
        // A known endpoint keeps its place; a new one goes to the front, and past the cap the last
        // entry drops off.
        if (std::find(list.begin(), list.end(), endpoint) != list.end())
            return;
        list.insert(list.begin(), endpoint);
        if (list.size() > kEndpointCap)
            list.resize(kEndpointCap);
    });
}

void ZelviApp::startBonjour(const std::shared_ptr<zelvipipe::Bus>& bus)
{
    if (!shell_.dnssd->available()) {
        debugLog("app: DNS-SD unavailable");
        return;
    }
    std::string name = aliasAtomic_.load();
    if (name.empty())
        name = "Zelvi";
    // A failed advertisement is only logged: browsing still starts, so this device can find others
    // even if they cannot find it this way.
    if (auto ad = shell_.dnssd->advertise(name, kServiceType, "", bus->Port(), {}))
        advert_ = std::move(*ad);
    else
        debugLog("app: DNS-SD advertise: ", ad.error().message());

    // The resolver holds the bus weakly, so it does not keep a stopped bus alive; a lookup that
    // finishes after the bus is gone connects nothing.
    std::weak_ptr<zelvipipe::Bus> weak = bus;
    shell::Dnssd* dnssd = shell_.dnssd;
    resolver_
        = std::make_unique<EndpointResolver>([dnssd](const std::string& host) { return dnssd->resolveHost(host); },
            [weak](const std::string& host, int port) {
                if (auto b = weak.lock())
                    b->ConnectEndpoint(host, port);
            });
    // Browsing starts after resolver_ is set, because onServiceEvent drops whatever arrives while
    // it is null.
    if (auto br = shell_.dnssd->browse(kServiceType, [this](const shell::ServiceEvent& ev) { onServiceEvent(ev); }))
        browse_ = std::move(*br);
    else
        debugLog("app: DNS-SD browse: ", br.error().message());
}

void ZelviApp::onServiceEvent(const shell::ServiceEvent& ev)
{
    if (ev.Lost || !ev.Error.empty() || ev.Host.empty() || !resolver_)
        return;
    std::string host = ev.Host;
    // DNS-SD may give a fully qualified name: "pc.local." becomes "pc.local".
    if (host.ends_with('.'))
        host.pop_back();
    const int port = ev.Port == 0 ? zelvipipe::kDefaultPort : ev.Port;
    debugLog("app: DNS-SD found ", debugText(ev.Name), " at ", debugText(host), ":", port);
    resolver_->enqueue(host, port);
}

} // namespace zelvi
