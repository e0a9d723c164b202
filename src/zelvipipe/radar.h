// The radar finds other nodes on the LAN and hands their endpoints to the session mesh, which makes
// the real, authenticated connection. It announces the node with beacons (directed broadcasts,
// multicast group 239.255.77.77 and 255.255.255.255 on UDP port 53319), listens for the beacons of
// others, and sweeps the /24 neighbourhoods and the remembered endpoints with TCP probes to find
// nodes whose beacons do not arrive. A beacon or an open port is only a hint: the radar
// identifies nobody and speaks no TLS.
//
// Every thread the radar starts (the receive thread and the sweep workers) belongs to a
// ThreadGroup that Stop joins, so no radar thread outlives Stop. Stop must therefore not be
// called from inside one of the radar's callbacks.
#pragma once

#include "beacon.h"
#include "cancel.h"
#include "errors.h"
#include "netif.h"
#include "node_id.h"
#include "thread_group.h"
#include "unique_fd.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvipipe {

inline constexpr IPv4 kMulticastGroup { 239, 255, 77, 77 };
inline constexpr size_t kMaxSweepWorkers = 128;
// Of the sweep's workers, those that start on the neighbourhood; the rest start on the
// remembered endpoints. Either kind helps the other once its own list is done, so that
// remembered endpoints (which forged beacons can fill) never keep the neighbours unprobed.
inline constexpr size_t kSubnetSweepWorkers = 96;
inline constexpr std::chrono::milliseconds kProbeTimeout { 180 };
// Remembered endpoints; past this many, the one remembered longest ago is forgotten.
inline constexpr size_t kMaxKnownEndpoints = 256;
// How often the receive thread reads the interface table again to check beacon senders.
inline constexpr std::chrono::seconds kSenderCheckRefresh { 1 };

class radar {
public:
    using AliasFn = std::function<std::string()>;
    using TcpPortFn = std::function<long long()>;
    using IsOnlineFn = std::function<bool(const NodeID&)>;
    // Asks the mesh for a link; `confirmed` is true when a probe found the port open, false for
    // the hint of a beacon (which anyone on the LAN can forge). Must return promptly: it is
    // called on the radar's receive thread.
    using DialPeerFn = std::function<void(const std::string& host, int port, bool confirmed)>;

    radar(NodeID selfID, AliasFn aliasFn, TcpPortFn tcpPortFn, IsOnlineFn isOnline, DialPeerFn dialPeer);
    radar(const radar&) = delete;
    radar& operator=(const radar&) = delete;
    ~radar();

    // Opens the discovery socket (port 53319, else an ephemeral port), joins the multicast group
    // and starts the receive thread. A radar whose Start failed still sweeps.
    Status Start();
    // Closes the radar: cancels sweeps and bursts, closes the socket and joins every radar
    // thread before it returns. Runs once; later calls return at once.
    void Stop();

    // Records an endpoint to probe in later sweeps; an empty ip or a port outside 1..65535 is
    // ignored, a newer port replaces an older one. At most kMaxKnownEndpoints are kept.
    void rememberEndpoint(const std::string& ip, int port);
    size_t knownEndpoints() const;

    // One beacon pass over every physical LAN interface.
    void BroadcastBeacon();
    // Three passes at about 0 ms, 250 ms and 1150 ms; ends early when the token is done.
    void BurstBeacons(const CancelToken& token);
    // Probes the remembered endpoints and the /24 neighbourhoods, at most 128 at a time, and
    // calls dialPeer for every endpoint that accepts a TCP connection. Returns when done, when
    // the token is done or when the radar stops; returns at once while another sweep runs.
    void SweepSubnets(const CancelToken& token);

    // The beacon this node sends now.
    Bytes encodeBeacon() const;

private:
    using SocketRef = std::shared_ptr<const UniqueFd>;

    void refreshMulticastGroups();
    void readLoop(SocketRef pc);
    // `nets` are the node's LAN networks: a beacon from outside them is ignored.
    void handleDatagram(ByteView data, const void* from, unsigned fromLen, const std::vector<InterfaceNetwork>& nets);
    // `nets`: the networks the sweep was planned from, for the probe's source address.
    void probeTCPAndDial(
        const CancelToken& token, const std::string& host, int port, const std::vector<InterfaceNetwork>& nets);
    // Starts fn on the radar's thread group unless the radar is closed.
    bool spawnLocked(std::move_only_function<void()> fn);
    SocketRef socket() const;
    bool isClosed() const;

    const NodeID selfID_;
    const AliasFn aliasFn_;
    const TcpPortFn tcpPortFn_;
    const IsOnlineFn isOnline_;
    const DialPeerFn dialPeer_;
    const IPv4 group_ { kMulticastGroup };

    // Cancelled by Stop; every sweep and burst runs under a token linked to it.
    const CancelToken life_ { CancelToken().child() };
    // Wakes the receive thread when the radar closes.
    UniqueFd wake_;

    mutable std::mutex mu_;
    // The discovery socket, shared by receiving and sending. Senders hold their own reference
    // while they send, so Stop never closes it under a call in progress.
    SocketRef pc_;
    bool closed_ { false };
    bool sweeping_ { false };
    std::map<int, bool> joined_;
    struct Known {
        int port;
        std::uint64_t seq; // when remembered: the smallest goes first
    };
    std::map<std::string, Known> knownIPs_;
    std::map<std::uint64_t, std::string> knownOrder_;
    std::uint64_t knownSeq_ { 0 };

    std::once_flag once_;
    ThreadGroup threads_;
};

std::unique_ptr<radar> newRadar(NodeID selfID, radar::AliasFn aliasFn, radar::TcpPortFn tcpPortFn,
    radar::IsOnlineFn isOnline, radar::DialPeerFn dialPeer);

} // namespace zelvipipe
