// PeerSession: the live link to one peer over one TLS connection. A writer thread is the only
// one that writes (control frames before stream frames), a reader thread reads and dispatches
// every frame, and a pinger measures the round-trip time and drops a peer that falls silent.
// Close() runs once, from any thread, and releases everything the session owns.
#pragma once

#include "cancel.h"
#include "errors.h"
#include "frame_queues.h"
#include "hello.h"
#include "inbound_failure.h"
#include "node_id.h"
#include "stream_types.h"
#include "thread_group.h"
#include "tls_conn.h"
#include "wire.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zelvipipe {

class PeerSession;
class partWriter;

// Supplied by the owner of the session; every callback is optional.
struct sessionCallbacks {
    std::function<std::string()> receiveDir;
    std::function<bool()> autoAccept;
    std::function<void()> onRTT;
    std::function<void(const PeerInfo&, const std::string&)> onClipText;
    std::function<void(const PeerInfo&, Bytes)> onClipImg;
    std::function<void(const TransferProgress&)> onProgress;
    std::function<void(const PeerInfo&, const ReceivedFile&)> onFileDone;
    std::function<void(const std::shared_ptr<PeerSession>&)> onClosed;
    // Why this peer's streams and clipboard texts are refused here; empty admits them.
    std::function<std::string(const NodeID&)> inboundRefusal;
    // An incoming stream refused, failed or aborted, or a clipboard text dropped.
    std::function<void(const PeerInfo&, const InboundFailure&)> onInboundFailed;
    // Received files get the modification time the sender declared.
    bool keepModTimes { false };
    // Received files the sender declared executable become executable.
    bool keepModes { false };
};

namespace session_limits {
inline constexpr size_t kControlQueue = 64;
inline constexpr size_t kDataQueue = 32;
inline constexpr auto kPingInterval = std::chrono::seconds(4);
inline constexpr auto kSilenceLimit = std::chrono::seconds(14);
inline constexpr auto kReadDeadline = std::chrono::seconds(16);
inline constexpr auto kControlWriteDeadline = std::chrono::seconds(10);
inline constexpr auto kDataWriteDeadline = std::chrono::seconds(20);
inline constexpr auto kMaxRTT = std::chrono::seconds(10);
inline constexpr size_t kChunkSize = 65536;
inline constexpr auto kProgressInterval = std::chrono::milliseconds(75);
inline constexpr std::int64_t kMaxClipImage = 33554432; // 32 MiB
// What one peer may make this node hold at once: open incoming streams (each a part file or an
// image buffer) and clipboard-image bytes across them.
inline constexpr size_t kMaxInboundStreams = 16;
inline constexpr std::int64_t kMaxImageBytesInFlight = 2 * kMaxClipImage;
} // namespace session_limits

class PeerSession : public std::enable_shared_from_this<PeerSession> {
public:
    ~PeerSession();

    // Starts the writer, reader and pinger on `threads`, in that order. Called once.
    void start(ThreadGroup& threads);
    // Tears the session down; only the first call acts. onClosed runs on the calling thread.
    void Close();
    bool isClosed() const { return closed_.load(); }

    std::chrono::nanoseconds SinceLastRecv() const;

    Status enqueueCtrl(const CancelToken& token, FrameType type, std::uint16_t flags, std::uint32_t streamID, Bytes payload);
    Status enqueueData(const CancelToken& token, FrameType type, std::uint16_t flags, std::uint32_t streamID, Bytes payload);
    // Control frame without waiting; dropped (false) when the control queue is full.
    bool tryEnqueueCtrl(FrameType type, std::uint32_t streamID, Bytes payload);

    // Sends one clipboard text; an empty text or one above 262144 bytes is skipped silently.
    Status SendClipText(const CancelToken& token, std::string_view text);

    // Sends one stream, described by `meta`, and waits for the peer's acknowledgement (see
    // session_stream.cpp).
    Status SendStream(const CancelToken& token, ByteReader& source, const std::function<void(std::int64_t)>& progress,
        const StreamMeta& meta);

    PeerInfo info() const;
    const NodeID& id() const { return id_; }
    const HelloPayload& hello() const { return hello_; }
    const std::string& ip() const { return ip_; }
    bool outbound() const { return outbound_; }
    std::chrono::microseconds rtt() const { return std::chrono::microseconds(rttMicros_.load()); }

private:
    friend std::shared_ptr<PeerSession> newPeerSession(NodeID, HelloPayload, std::string, std::unique_ptr<TlsConn>, bool,
                                                       sessionCallbacks);
    PeerSession(NodeID id, HelloPayload hello, std::string ip, std::unique_ptr<TlsConn> conn, bool outbound,
                sessionCallbacks cb);

    struct inboundStream;
    struct AckSlot;

    void writerLoop();
    void readerLoop();
    void pingerLoop();
    void queuePing();
    void dispatch(Frame& f);
    void handlePong(const Frame& f);
    void handleClipText(Frame& f);
    void handleAck(const Frame& f);

    // Stream handlers and their helpers (session_stream.cpp).
    void handleStreamOpen(std::uint32_t streamID, ByteView payload);
    void handleStreamData(std::uint32_t streamID, Bytes payload);
    void handleStreamClose(std::uint32_t streamID, ByteView payload);
    void handleStreamAbort(std::uint32_t streamID);
    void replyAck(std::uint32_t streamID, bool ok, const std::string& savedName, const std::string& error);
    // What did not arrive, for onInboundFailed; `meta` is null when the metadata was not valid.
    void reportInbound(
        InboundFailure::Outcome what, const StreamMeta* meta, const std::string& reason, std::int64_t bytes);
    // A negative acknowledgement, reported as well.
    void refuseStream(std::uint32_t streamID, const StreamMeta* meta, InboundFailure::Outcome what,
        const std::string& reason, std::int64_t bytes = 0);
    std::uint32_t nextStreamId();
    // Aborts every incoming stream (part files deleted) and wakes every sender waiting for an
    // acknowledgement. Run by Close, which reports the aborted streams.
    void releaseStreams(bool report);
    // Takes a stream out of the table (nothing when unknown); dropInbound only if it is still
    // the given one.
    std::shared_ptr<inboundStream> takeInbound(std::uint32_t streamID);
    void dropInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& expected);

    const NodeID id_;
    const HelloPayload hello_;
    const std::string ip_;
    const std::unique_ptr<TlsConn> conn_;
    const bool outbound_;
    const std::chrono::system_clock::time_point connected_;
    const sessionCallbacks cb_;

    std::atomic<std::int64_t> rttMicros_ { 0 };
    std::atomic<std::int64_t> lastRecvNano_ { 0 };
    std::atomic<std::uint32_t> nextStreamID_ { 0 };

    FrameQueues queues_ { session_limits::kControlQueue, session_limits::kDataQueue };
    CancelToken done_ = CancelToken().child(); // cancelled by Close
    std::atomic<bool> closed_ { false };
    std::atomic<bool> started_ { false };

    mutable std::mutex mu_; // guards inStreams_ and ackWait_
    std::map<std::uint32_t, std::shared_ptr<inboundStream>> inStreams_;
    std::map<std::uint32_t, std::shared_ptr<AckSlot>> ackWait_;
    std::int64_t imageBytesHeld_ { 0 }; // reserved by open clipboard-image streams, under mu_
};

std::shared_ptr<PeerSession> newPeerSession(NodeID id, HelloPayload hello, std::string ip, std::unique_ptr<TlsConn> conn,
                                            bool outbound, sessionCallbacks cb);

// Wall-clock nanoseconds since the Unix epoch.
std::int64_t wallNanos();

} // namespace zelvipipe
