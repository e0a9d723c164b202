#include "cli_node.h"

#include "clip_image_store.h"
#include "host_defaults.h"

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
    cfg.Addr = settings_.listenAddr;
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

    auto bus = zelvipipe::StartBus(std::move(cfg));
    if (!bus)
        return zelvipipe::fail(bus.error());
    bus_ = std::move(*bus);
    printer_.emit(listeningEvent(bus_->Port(), settings_.identity->ID, bus_->alias(), zelvipipe::LANAddresses()));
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
            held = held || p.IP == e.host;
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
        printer_.note(concat("cannot store the clipboard image from ", from.Alias, ": ", path.error().message()));
        return;
    }
    printer_.emit(imageEvent(from, static_cast<std::int64_t>(png.size()), *path));
}

} // namespace zelvi::cli
