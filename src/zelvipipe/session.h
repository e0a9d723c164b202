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
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvipipe {

class FolderSync;
class InboundLimits;
class PeerSession;
class WriterPool;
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
    // Incoming streams that ended because the link closed. When set, their reports go here instead
    // of to onInboundFailed, so that the owner can hold them while the sender may send the streams
    // again on a link that replaces this one.
    std::function<void(const std::shared_ptr<PeerSession>&, std::vector<CutStream>)> onStreamsCut;
    // Every stream open with valid metadata, before it is admitted: one sent again that way.
    std::function<void(const NodeID&, const StreamMeta&)> onStreamOpen;
    // Received files get the modification time the sender declared.
    bool keepModTimes { false };
    // Received files the sender declared executable become executable.
    bool keepModes { false };
};

// What the owner of several sessions shares with each; all optional.
struct sessionEnv {
    // Bounds on incoming streams across the owner's sessions; without, only the session's own.
    std::shared_ptr<InboundLimits> limits;
    // Where part files are written; without, on the session's reader thread.
    std::shared_ptr<WriterPool> writers;
    // Where received files are committed (flushed, checked and moved into place), and the stage
    // that flushes their folders in groups before they are acknowledged; without both, files are
    // committed on the reader thread, each with its own folder flush. Never the writers' pool:
    // a commit waits for the writers.
    std::shared_ptr<WriterPool> committers;
    std::shared_ptr<FolderSync> folders;
    // The wall clock of ping stamps and of `Connected`; system_clock::now when empty.
    std::function<std::chrono::system_clock::time_point()> wallClock;
};

namespace session_limits {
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
// What one session may make this node hold at once: open incoming streams (each a part file or
// an image buffer) and clipboard-image bytes across them. A full table makes room for a newcomer
// by dropping the stream idle longest.
inline constexpr size_t kMaxInboundStreams = 16;
inline constexpr std::int64_t kMaxImageBytesInFlight = 2 * kMaxClipImage;
// Clipboard texts sent this recently are kept, so that the Bus can send them again on the link
// that replaces this one.
inline constexpr auto kRecentTextWindow = std::chrono::seconds(2);
inline constexpr size_t kRecentTexts = 16;
// Pings whose pongs may still come back.
inline constexpr size_t kPingsInFlight = 4;
// Received files of one session being checked and written out at once (each may hold queued
// chunks); the reader waits for room beyond.
inline constexpr size_t kCommitsInFlight = 16;
// Received files of one session committed or being committed and not yet acknowledged (each
// holds its open part file until its group is flushed); the reader waits for room beyond.
inline constexpr size_t kCommitsUnacknowledged = 128;
// Control frames waiting for the writer. Acknowledgements are never waited for, so those of every
// file that can be waiting for one (a whole group is acknowledged at once) fit, with room for
// pings and texts beside them.
inline constexpr size_t kControlQueue = kCommitsUnacknowledged + 64;
// Threads a started session runs: writer, reader, pinger and the connection's two socket threads.
inline constexpr size_t kThreads = 5;
} // namespace session_limits

class PeerSession : public std::enable_shared_from_this<PeerSession> {
public:
    ~PeerSession();

    // Starts the connection's socket threads, then the writer, reader and pinger on `threads`, in
    // that order. Called once.
    void start(ThreadGroup& threads);
    // Tears the session down; only the first call acts. onClosed runs on the calling thread.
    void Close();
    bool isClosed() const { return closed_.load(); }
    // Ends the session without losing what it sent: nothing more is queued, the writer finishes
    // the frame it is on and then ends the stream, and the reader, dropping what still comes,
    // closes the session once the peer has read up to that end and ends its side in turn.
    // Closing with unread data there would reset the connection, which makes the peer's system
    // discard what it had received but not yet read. A session never started closes at once.
    void Drain();
    // Waits until the session has closed or `until` has passed; true when it has closed.
    bool waitClosed(std::chrono::steady_clock::time_point until) const;

    std::chrono::nanoseconds SinceLastRecv() const;

    Status enqueueCtrl(
        const CancelToken& token, FrameType type, std::uint16_t flags, std::uint32_t streamID, Bytes payload);
    Status enqueueData(
        const CancelToken& token, FrameType type, std::uint16_t flags, std::uint32_t streamID, Bytes payload);
    // Control frame without waiting; dropped (false) when the control queue is full.
    bool tryEnqueueCtrl(FrameType type, std::uint32_t streamID, Bytes payload);

    // Sends one clipboard text and returns once the writer has handed it to the connection; an
    // empty text or one above 262144 bytes is skipped silently.
    Status SendClipText(const CancelToken& token, std::string_view text);
    // Queues a clipboard text without waiting; false when the control queue is full.
    bool queueClipText(std::string_view text);
    // The clipboard texts queued here within `window` of now, oldest first.
    std::vector<std::string> recentTexts(std::chrono::steady_clock::duration window) const;

    // The session that took this one's place, once the owner has named it.
    void setReplacement(std::shared_ptr<PeerSession> next);
    std::shared_ptr<PeerSession> replacement() const;

    // Sends one stream, described by `meta`, and waits for the peer's acknowledgement (see
    // session_stream.cpp).
    Status SendStream(const CancelToken& token, ByteReader& source, const std::function<void(std::int64_t)>& progress,
        const StreamMeta& meta);

    // An outgoing stream whose frames are all queued; while the handle lives, the peer's
    // acknowledgement of it is awaited.
    struct QueuedStream;
    // The first half of SendStream: queues the open, the data and the close of one stream and
    // returns without waiting for the acknowledgement, so that several streams can be in flight.
    // `onFailure`, when given, is cancelled as soon as the stream fails on this side: the peer
    // refuses it, or the session closes before it was acknowledged.
    Result<std::shared_ptr<QueuedStream>> queueStream(const CancelToken& token, ByteReader& source,
        const std::function<void(std::int64_t)>& progress, const StreamMeta& meta,
        std::optional<CancelToken> onFailure = std::nullopt);
    // The second half: waits for the acknowledgement of a queued stream.
    Status awaitAck(const CancelToken& token, QueuedStream& queued);
    // Gives a queued stream up: unless it has been answered already, the peer is told to drop it.
    void abandon(QueuedStream& queued);

    PeerInfo info() const;
    const NodeID& id() const { return id_; }
    const HelloPayload& hello() const { return hello_; }
    const std::string& ip() const { return ip_; }
    bool outbound() const { return outbound_; }
    std::chrono::microseconds rtt() const { return std::chrono::microseconds(rttMicros_.load()); }

private:
    friend std::shared_ptr<PeerSession> newPeerSession(
        NodeID, HelloPayload, std::string, std::unique_ptr<TlsConn>, bool, sessionCallbacks, sessionEnv);
    PeerSession(NodeID id, HelloPayload hello, std::string ip, std::unique_ptr<TlsConn> conn, bool outbound,
        sessionCallbacks cb, sessionEnv env);

    struct inboundStream;
    struct AckSlot;

    void writerLoop();
    void readerLoop();
    void pingerLoop();
    void queuePing();
    std::chrono::system_clock::time_point wallNow() const;
    void rememberText(std::string_view text);
    void dispatch(Frame& f);
    void handlePong(const Frame& f);
    void handleClipText(Frame& f);
    void handleAck(const Frame& f);

    // Stream handlers and their helpers (session_stream.cpp).
    void handleStreamOpen(std::uint32_t streamID, ByteView payload);
    void handleStreamData(std::uint32_t streamID, Bytes payload);
    void handleStreamClose(std::uint32_t streamID, ByteView payload);
    void handleStreamAbort(std::uint32_t streamID);
    // Commits a received file and, once it is durable, acknowledges and reports it.
    // `seq` orders the reports of files committed on the committers; see reportInOrder.
    void commitInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& stream,
        std::unique_ptr<partWriter> part, const Bytes& digest, std::optional<std::uint64_t> seq);
    void announceStored(
        std::uint32_t streamID, const inboundStream& stream, const std::string& stored, std::int64_t written);
    // Runs the report (acknowledgement and callbacks) of the file closed `seq`-th once those of
    // every file closed before it have run: files committed side by side are still acknowledged
    // and reported in the order they came.
    void reportInOrder(std::uint64_t seq, std::move_only_function<void()> report);
    void replyAck(std::uint32_t streamID, bool ok, const std::string& savedName, const std::string& error);
    // What did not arrive, for onInboundFailed; `meta` is null when the metadata was not valid.
    void reportInbound(
        InboundFailure::Outcome what, const StreamMeta* meta, const std::string& reason, std::int64_t bytes);
    // A negative acknowledgement, reported as well.
    void refuseStream(std::uint32_t streamID, const StreamMeta* meta, InboundFailure::Outcome what,
        const std::string& reason, std::int64_t bytes = 0);
    std::uint32_t nextStreamId();
    // Aborts every incoming stream (part files deleted) and wakes every sender waiting for an
    // acknowledgement. Returns the aborted streams with their reports, which Close makes.
    std::vector<CutStream> releaseStreams();
    // What reportInbound reports.
    InboundFailure failureOf(
        InboundFailure::Outcome what, const StreamMeta* meta, const std::string& reason, std::int64_t bytes) const;
    // Takes a stream out of the table (nothing when unknown); dropInbound only if it is still
    // the given one.
    std::shared_ptr<inboundStream> takeInbound(std::uint32_t streamID);
    void dropInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& expected);
    // Ends an incoming stream to make room for another, if it is still the given one, tells its
    // sender and reports it.
    void evictInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& expected);
    // Takes the stream idle longest out of a full table; nothing when there is room.
    std::pair<std::uint32_t, std::shared_ptr<inboundStream>> takeIdlestLocked();
    // Queues the abort of an outgoing stream behind its own frames.
    void abortOutgoing(std::uint32_t streamID);

    const NodeID id_;
    const HelloPayload hello_;
    const std::string ip_;
    const std::unique_ptr<TlsConn> conn_;
    const bool outbound_;
    const sessionCallbacks cb_;
    const sessionEnv env_;
    const std::chrono::system_clock::time_point connected_;

    std::atomic<std::int64_t> rttMicros_ { 0 };
    // Steady-clock nanoseconds of the last received frame: liveness never follows steps of the
    // wall clock.
    std::atomic<std::int64_t> lastRecvNano_ { 0 };
    std::atomic<std::uint32_t> nextStreamID_ { 0 };

    // The wall-clock stamps of pings in flight and when (steady clock) each was sent: the round
    // trip is measured on the steady clock, and a pong that echoes no ping of ours counts for
    // nothing.
    struct PingSent {
        std::int64_t stamp;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex pingMu_;
    std::deque<PingSent> pings_;

    struct SentText {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    mutable std::mutex textMu_; // recentTexts_, replacement_
    std::deque<SentText> recentTexts_;
    std::shared_ptr<PeerSession> replacement_;

    FrameQueues queues_ { session_limits::kControlQueue, session_limits::kDataQueue };
    CancelToken done_ = CancelToken().child(); // cancelled by Close
    std::atomic<bool> closed_ { false };
    std::atomic<bool> draining_ { false };
    std::atomic<bool> started_ { false };

    mutable std::mutex mu_; // guards inStreams_ and ackWait_
    std::map<std::uint32_t, std::shared_ptr<inboundStream>> inStreams_;
    std::map<std::uint32_t, std::shared_ptr<AckSlot>> ackWait_;
    std::int64_t imageBytesHeld_ { 0 }; // reserved by open clipboard-image streams, under mu_

    std::mutex commitMu_;
    std::condition_variable_any commitCv_;
    size_t committing_ { 0 }; // files handed to the committers and not yet reported
    size_t preparing_ { 0 }; // of those, the ones not yet written out and checked
    std::uint64_t closedSeq_ { 0 }; // files handed to the committers so far
    std::uint64_t reportNext_ { 0 }; // the file whose report is due next
    std::map<std::uint64_t, std::move_only_function<void()>> readyReports_; // waiting for an earlier one
    bool reporting_ { false }; // a thread runs reports
};

std::shared_ptr<PeerSession> newPeerSession(NodeID id, HelloPayload hello, std::string ip,
    std::unique_ptr<TlsConn> conn, bool outbound, sessionCallbacks cb, sessionEnv env = {});

// Wall-clock nanoseconds since the Unix epoch.
std::int64_t wallNanos();

} // namespace zelvipipe
