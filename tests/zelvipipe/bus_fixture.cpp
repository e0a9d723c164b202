/*
 * Starts a Bus from test options and wires its callbacks to a BusProbe, where tests look for what
 * arrived. Each callback appends under the probe's mutex, as tests read the same lists while the
 * bus runs. The bus is stored in the TestBus last, once it has started.
 */
#include "bus_fixture.h"

#include <stdexcept>

namespace zelvitest {

std::unique_ptr<TestBus> startTestBus(const TestBusOptions& opts)
{
    auto t = std::make_unique<TestBus>();
    t->identity = opts.identity ? opts.identity : freshIdentity();
    BusConfig cfg;
    cfg.Identity = t->identity;
    // Copied into the callback, since the options may be a temporary that ends with the call.
    cfg.Alias = [alias = opts.alias] { return alias; };
    cfg.Model = "test";
    cfg.Platform = "linux";
    cfg.Addr = opts.addr;
    cfg.DisableRadar = !opts.radar;
    cfg.KnownEndpoints = opts.knownEndpoints;
    cfg.Clock = opts.clock;
    std::string dir = t->receiveDir.path();
    cfg.ReceiveDir = [dir] { return dir; };
    cfg.AutoAccept = [accept = opts.accept] { return accept; };
    // Each recording callback shares ownership of the probe, so it stays valid for as long as a
    // callback exists.
    auto probe = t->probe;
    cfg.OnPeersChanged = [probe](const std::vector<PeerInfo>& peers) {
        std::lock_guard lock(probe->mu);
        probe->peerLists.push_back(peers);
    };
    cfg.OnEndpointSeen = [probe](const std::string& ep) {
        std::lock_guard lock(probe->mu);
        probe->endpoints.push_back(ep);
    };
    cfg.OnClipText = [probe, before = opts.beforeText](const PeerInfo&, const std::string& text) {
        // Runs before the lock is taken: a test that blocks in here can still read the probe.
        if (before)
            before(text);
        std::lock_guard lock(probe->mu);
        probe->texts.push_back(text);
    };
    cfg.OnClipImage = [probe](const PeerInfo&, const Bytes& png) {
        std::lock_guard lock(probe->mu);
        probe->images.push_back(png);
    };
    cfg.OnFileReceived = [probe](const PeerInfo&, const ReceivedFile& f) {
        std::lock_guard lock(probe->mu);
        probe->files.push_back(f);
    };
    cfg.OnProgress = [probe](const TransferProgress& p) {
        std::lock_guard lock(probe->mu);
        probe->progress.push_back(p);
    };
    cfg.InboundRefusal = opts.inboundRefusal;
    cfg.KeepModTimes = opts.keepModTimes;
    cfg.KeepModes = opts.keepModes;
    cfg.OnInboundFailed = [probe](const PeerInfo&, const InboundFailure& f) {
        std::lock_guard lock(probe->mu);
        probe->failures.push_back(f);
    };
    auto bus = StartBus(std::move(cfg));
    if (!bus)
        throw std::runtime_error(bus.error().message());
    t->bus = std::move(*bus);
    return t;
}

OutgoingFile memoryFile(const std::string& name, const std::string& content, bool clipboard)
{
    OutgoingFile f;
    f.Name = name;
    f.Size = static_cast<std::int64_t>(content.size());
    f.Clipboard = clipboard;
    // The bytes are shared and each opening gets a source of its own, so the file can be opened
    // again for a resend.
    auto data = std::make_shared<const Bytes>(content.begin(), content.end());
    f.Open = [data]() -> Result<std::unique_ptr<ReadCloser>> { return std::make_unique<BytesSource>(data); };
    return f;
}

} // namespace zelvitest
