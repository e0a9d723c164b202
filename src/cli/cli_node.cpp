#include "cli_node.h"

#include "clip_image_store.h"
#include "host_defaults.h"
#include "peer_target.h"

#include "zelvipipe/netif.h"
#include "zelvipipe/text.h"

#include <ctime>

namespace zelvi::cli {

using zelvipipe::concat;
using zelvipipe::PeerInfo;

zelvipipe::Status CliNode::start(NodeSettings settings)
{
    settings_ = std::move(settings);
    zelvipipe::BusConfig cfg;
    cfg.Identity = settings_.identity;
    cfg.Alias = [alias = settings_.alias] { return alias; };
    cfg.Model = kModel;
    cfg.Platform = platformLabel();
    if (settings_.listen)
        cfg.Addr = endpointText(*settings_.listen);
    cfg.ReceiveDir = [dir = settings_.receiveDir] { return dir; };
    cfg.AutoAccept = [accept = settings_.accept] { return accept; };
    cfg.DisableRadar = !settings_.discovery;
    for (const auto& e : settings_.connect)
        cfg.KnownEndpoints.push_back(endpointText(e));
    cfg.OnPeersChanged = [this](const std::vector<PeerInfo>& peers) { onPeersChanged(peers); };
    cfg.OnClipText = [this](const PeerInfo& from, const std::string& text) { printer_.emit(textEvent(from, text)); };
    cfg.OnClipImage = [this](const PeerInfo& from, const zelvipipe::Bytes& png) { onClipImage(from, png); };
    cfg.OnProgress = [this](const zelvipipe::TransferProgress& p) { printer_.progress(p); };
    cfg.OnFileReceived = [this](const PeerInfo& from, const zelvipipe::ReceivedFile& f) {
        printer_.emit(fileEvent(from, f));
    };
    cfg.OnInboundFailed = [this](const PeerInfo& from, const zelvipipe::InboundFailure& f) {
        printer_.emit(inboundFailureEvent(from, f));
    };
    if (!settings_.allow.empty())
        cfg.InboundRefusal = [allow = settings_.allow](const zelvipipe::NodeID& id) {
            return allow.contains(id) ? std::string() : std::string(kNotAllowed);
        };
    cfg.KeepModTimes = settings_.keepAttributes;
    cfg.KeepModes = settings_.keepAttributes;

    auto bus = zelvipipe::StartBus(std::move(cfg));
    if (!bus)
        return zelvipipe::fail(bus.error());
    bus_ = std::move(*bus);
    // A node bound to one address is reachable there only.
    const std::string& host = settings_.listen ? settings_.listen->host : std::string();
    const bool anyAddress = host.empty() || host == "0.0.0.0" || host == "::";
    // Said before "listening", so that whoever reads that event can find the warning already.
    if (settings_.sayPortFallback && !settings_.listen && bus_->Port() != zelvipipe::kDefaultPort)
        printer_.warning(concat("port ", zelvipipe::kDefaultPort, " is taken (another node?); listening on port ",
                                bus_->Port(), " instead, where peers find it by beacons only"));
    printer_.emit(listeningEvent(bus_->Port(), settings_.identity->ID, bus_->alias(),
                                 anyAddress ? zelvipipe::LANAddresses() : std::vector<std::string> { host }));
    redial();
    return {};
}

void CliNode::stop()
{
    if (!bus_)
        return;
    stopping_.store(true);
    bus_->Stop();
    bus_.reset();
}

std::vector<PeerInfo> CliNode::peers() const { return bus_ ? bus_->Peers() : std::vector<PeerInfo> {}; }

void CliNode::redial()
{
    if (!bus_ || settings_.connect.empty())
        return;
    const auto linked = bus_->Peers();
    for (const auto& e : settings_.connect) {
        bool held = false;
        for (const auto& p : linked)
            held = held || atEndpoint(p, e);
        if (!held)
            bus_->ConnectEndpoint(e.host, e.port);
    }
}

void CliNode::onPeersChanged(const std::vector<PeerInfo>& reported)
{
    if (stopping_.load())
        return;
    {
        std::lock_guard lock(mu_);
        std::map<zelvipipe::NodeID, PeerInfo> next;
        for (const auto& p : reported)
            next.emplace(p.ID, p);
        for (const auto& [id, p] : known_)
            if (!next.contains(id))
                printer_.emit(peerDownEvent(p));
        for (const auto& [id, p] : next)
            if (!known_.contains(id))
                printer_.emit(peerUpEvent(p));
        known_ = std::move(next);
    }
    wakeup_.notify();
}

void CliNode::onClipImage(const PeerInfo& from, const zelvipipe::Bytes& png)
{
    if (settings_.receiveDir.empty())
        return;
    auto path = storeClipboardImage(settings_.receiveDir, png, std::time(nullptr));
    if (!path) {
        printer_.emit(inboundFailureEvent(from, { zelvipipe::InboundFailure::Outcome::Failed, "image",
                                                  "clipboard.png", path.error().message(),
                                                  static_cast<std::int64_t>(png.size()) }));
        return;
    }
    printer_.emit(imageEvent(from, static_cast<std::int64_t>(png.size()), *path));
}

} // namespace zelvi::cli
