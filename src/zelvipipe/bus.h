// The Bus: this node's side of the mesh. It listens, dials the endpoints that discovery, the
// application or earlier sessions name, admits at most one session per peer (with a fixed
// tie-break when two nodes connect to each other at once), keeps discovery running, reports the
// sorted peer list, filters clipboard echoes and offers the sending operations.
#pragma once

#include "byte_source.h"
#include "cancel.h"
#include "echo_filter.h"
#include "errors.h"
#include "held_failures.h"
#include "hello.h"
#include "identity.h"
#include "session.h"
#include "setup_table.h"
#include "stream_types.h"
#include "tcp.h"
#include "thread_group.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zelvipipe {

class FolderSync;
class InboundLimits;
class WriterPool;
class radar;

inline constexpr std::uint16_t kDefaultPort = 53319;

// Filled by the application; copied into the Bus at start. Every callback is optional and may
// be called on any of the Bus's threads; none may block for long or call Stop.
struct BusConfig {
    IdentityPtr Identity;
    std::function<std::string()> Alias;
    std::string Model;
    std::string Platform;
    std::string Addr; // host:port to listen on; empty: port 53319 on all addresses, else any free port
    std::function<std::string()> ReceiveDir;
    std::function<bool()> AutoAccept;
    bool DisableRadar { false };
    std::vector<std::string> KnownEndpoints; // host:port
    // Called from link threads, one call at a time; it must not call Stop.
    std::function<void(const std::vector<PeerInfo>&)> OnPeersChanged;
    std::function<void(const std::string&)> OnEndpointSeen;
    std::function<void(const PeerInfo&, const std::string&)> OnClipText;
    std::function<void(const PeerInfo&, const Bytes&)> OnClipImage;
    std::function<void(const TransferProgress&)> OnProgress;
    std::function<void(const PeerInfo&, const ReceivedFile&)> OnFileReceived;
    // Why a peer may not send files, images or clipboard texts here; empty admits it. Asked at
    // every stream open and clipboard text; a refused stream gets the text as its
    // acknowledgement's error, a refused text is dropped (and reported below).
    std::function<std::string(const NodeID&)> InboundRefusal;
    // Every incoming stream that was refused, failed or aborted, and every dropped clipboard text.
    std::function<void(const PeerInfo&, const InboundFailure&)> OnInboundFailed;
    // Received files get the modification time the sender declared, instead of the time of receipt.
    bool KeepModTimes { false };
    // A received file the sender declared executable (any execute bit) becomes executable: 0755
    // from the store's 0644, never writable by others, never setuid, setgid or sticky. Others stay
    // as the store made them.
    bool KeepModes { false };
    // The clock of the echo filter's time windows; steady_clock::now when empty. Tests inject one.
    std::function<std::chrono::steady_clock::time_point()> Clock;
};

// One file of a batch.
struct OutgoingFile {
    std::string Name;
    std::int64_t Size { 0 };
    std::int64_t ModUnix { 0 };
    std::uint32_t Mode { 0 }; // permission bits; the stream declares the execute bits only
    std::string MIME;
    bool Clipboard { false };
    std::function<Result<std::unique_ptr<ReadCloser>>()> Open; // called once per target session
};

namespace bus_limits {
inline constexpr auto kDialTimeout = std::chrono::seconds(2);
inline constexpr auto kKeepAlive = std::chrono::seconds(5);
inline constexpr auto kAliveForDial = std::chrono::seconds(6); // linked endpoints are not redialled
inline constexpr auto kAliveForTieBreak = std::chrono::seconds(5);
inline constexpr auto kOnlineForRadar = std::chrono::seconds(10);
inline constexpr auto kRoamDelay = std::chrono::milliseconds(400);
inline constexpr auto kRoamLimit = std::chrono::seconds(5);
inline constexpr auto kIdleSweepEvery = std::chrono::seconds(6);
inline constexpr auto kIdleSweepLimit = std::chrono::seconds(4);
inline constexpr auto kAddressCheckEvery = std::chrono::seconds(2);
inline constexpr auto kBeaconEvery = std::chrono::milliseconds(2500);
// Sessions from one host, whatever identities it presents: each costs session_limits::kThreads
// threads.
inline constexpr size_t kMaxSessionsPerHost = 8;
// A new link that the tie-break would drop against a rival set-up still in progress waits this
// long for it, so that the peer is never reported (and used) on a link about to close.
inline constexpr auto kRivalWait = std::chrono::seconds(1);
// A stream or text that fails because its link closed is sent again on the link that replaced
// it, at most this many times; a sender waits this long for a replacement in the making.
inline constexpr int kMaxResends = 2;
inline constexpr auto kReplacementWait = std::chrono::seconds(5);
// The report of an incoming stream cut off with a link that another may replace waits this long
// for the sender to send the stream again there.
inline constexpr auto kResendGrace = std::chrono::seconds(5);
// Stop lets each session end so that its peer reads what was sent last, for this long at most.
inline constexpr auto kStopDrain = std::chrono::milliseconds(500);
// Threads that write received part files, shared by all sessions.
inline constexpr size_t kPartWriterThreads = 4;
// Threads that commit received files (checking them and handing small ones to a group flush;
// large ones are flushed on their own there), and so files committed at once; shared by all
// sessions.
inline constexpr size_t kCommitThreads = 8;
// Streams of one file batch in flight on one session: the next files are read and queued while
// the acknowledgements of the earlier ones are on their way.
inline constexpr size_t kStreamWindow = 128;
} // namespace bus_limits

class Bus {
public:
    ~Bus(); // stops the Bus

    // Public operations.
    void Stop();
    void SuspendSessions();
    void RoamNow();
    void ConnectEndpoint(const std::string& host, long long port);
    int PeerCount() const;
    std::vector<PeerInfo> Peers() const;
    int Port() const { return static_cast<int>(port_.load()); }

    // Sends the files to the target (all peers for the zero id), one session after another. Within
    // a session up to kStreamWindow streams are in flight, opened in list order; the result is the
    // error of the first file in list order that failed, every file before it having been
    // delivered and acknowledged. The streams behind a failed one are aborted, but the peer may
    // have stored some of them already.
    Status SendFiles(const CancelToken& token, const std::vector<OutgoingFile>& files,
        const std::function<void(std::int64_t done, std::int64_t total)>& progress, const NodeID& target);
    struct SendReports {
        std::function<void(std::int64_t done, std::int64_t total)> progress;
        // The file at this index of the list has been acknowledged by a target, in list order.
        std::function<void(size_t index)> delivered;
    };
    // SendFiles with a report of each file as it is acknowledged.
    Status SendFilesReporting(const CancelToken& token, const std::vector<OutgoingFile>& files,
        const SendReports& reports, const NodeID& target);
    Status PushClipText(const CancelToken& token, const std::string& text, bool isAuto, const NodeID& target);
    Status PushClipImage(const CancelToken& token, const Bytes& png, bool isAuto, const NodeID& target);
    bool ShouldSuppressClipFiles(const std::vector<std::string>& paths, bool isAuto);

    // Internal operations, public for the radar and for tests.
    std::vector<std::shared_ptr<PeerSession>> targetSessions(const NodeID& target) const;
    bool isPeerOnline(const NodeID& id) const;
    std::string alias() const;
    bool acceptInboundClip(const std::string& key);
    bool checkOutboundClip(const std::string& key, bool isAuto);
    size_t threadCount() const { return threads_.running(); }

private:
    friend Result<std::unique_ptr<Bus>> StartBus(BusConfig cfg);
    Bus() = default;

    void acceptLoop();
    // A dial in the background; `hint` for a beacon's word, which gets a bounded share.
    void dialEndpoint(const std::string& host, long long port, bool hint);
    void handshakeAndAdmit(std::unique_ptr<TlsConn> conn, bool outbound, const SetupTable::Ticket& ticket);
    // Takes a set-up out of the table (and a dial's address out of dialing_).
    void endSetup(const SetupTable::Ticket& ticket, const std::string& dialAddr);
    // The new session's place in the table, under mu_: the session it replaces (to be closed),
    // the texts to send again on it, and whether it was admitted at all.
    struct Admission {
        bool admitted { false };
        std::shared_ptr<PeerSession> old;
        std::shared_ptr<PeerSession> predecessor; // whose recent texts go out again
    };
    Admission admitLocked(const std::shared_ptr<PeerSession>& session, bool outbound);
    void onSessionClosed(const std::shared_ptr<PeerSession>& s);
    // Reports the streams a closing session cut off, or holds them while a link that replaces
    // it exists or is being set up.
    void onStreamsCut(const std::shared_ptr<PeerSession>& s, std::vector<CutStream> cut);
    // Makes the held reports as they fall due, and all of them when the Bus stops.
    void reportHeldFailures();
    // The live session that took over from `s` (which has closed), waiting while one may be in
    // the making; nothing when none came.
    std::shared_ptr<PeerSession> replacementOf(const std::shared_ptr<PeerSession>& s, const CancelToken& token);
    // Runs `send` on `s`, and again on its replacement when it failed because its link closed,
    // at most kMaxResends times in a row. `progressed`, when given, is asked before each resend
    // whether the failed attempt got further than the one before; then the count starts again.
    // `s` ends as the session last used.
    Status sendWithResends(std::shared_ptr<PeerSession>& s, const CancelToken& token,
        const std::function<Status(PeerSession&)>& send, const std::function<bool()>& progressed = {});
    // The files from `from` on to one session, with a window of streams in flight; see SendFiles.
    // `batch` counts the bytes acknowledged (for progress); on failure *failedAt names the file.
    struct BatchProgress;
    Status sendWindow(PeerSession& s, const CancelToken& token, const std::vector<OutgoingFile>& files, size_t from,
        BatchProgress& batch, size_t* failedAt);
    void emitPeers();
    void meshWatchdog();
    sessionCallbacks callbacksFor();
    std::chrono::steady_clock::time_point now() const;

    BusConfig cfg_;
    IdentityPtr id_;
    TcpListener ln_;
    std::atomic<std::int64_t> port_ { 0 };
    std::unique_ptr<radar> radar_;
    CancelToken ctx_ = CancelToken().child();

    mutable std::mutex mu_; // sessions_, dialing_, closed_, echo_, setups_, orphans_, held_
    std::map<NodeID, std::shared_ptr<PeerSession>> sessions_;
    std::set<std::string> dialing_;
    bool closed_ { false };
    EchoFilter echo_;
    SetupTable setups_;
    // Sessions that ended while a set-up for the same peer was in progress: most likely the peer
    // dropped this link for that one (the tie-break), which then becomes their replacement.
    std::map<NodeID, std::shared_ptr<PeerSession>> orphans_;
    // Notified whenever a set-up ends or a session enters or leaves the table.
    std::condition_variable_any linkCv_;
    HeldFailures held_;
    bool reportingHeld_ { false }; // reportHeldFailures runs

    std::shared_ptr<InboundLimits> limits_;
    std::shared_ptr<WriterPool> writers_;
    std::shared_ptr<WriterPool> committers_;
    std::shared_ptr<FolderSync> folders_;

    // Held from taking a peer list to handing it over, so reports arrive in the order the
    // table changed and the last one is never older than the table.
    std::mutex reportMu_;

    // Last member: destroyed (joined) first, while everything its threads use still exists.
    ThreadGroup threads_;
};

// Listens and starts the Bus's threads.
Result<std::unique_ptr<Bus>> StartBus(BusConfig cfg);

} // namespace zelvipipe
