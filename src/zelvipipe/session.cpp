#include "session.h"

#include "chunk_buffers.h"
#include "debug_log.h"

#include <algorithm>
#include <optional>

namespace zelvipipe {

using namespace std::chrono;
using namespace session_limits;

namespace {

std::int64_t steadyNanos()
{
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::int64_t wallNanos()
{
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<PeerSession> newPeerSession(NodeID id, HelloPayload hello, std::string ip,
    std::unique_ptr<TlsConn> conn, bool outbound, sessionCallbacks cb, sessionEnv env)
{
    return std::shared_ptr<PeerSession>(
        new PeerSession(id, std::move(hello), std::move(ip), std::move(conn), outbound, std::move(cb), std::move(env)));
}

PeerSession::PeerSession(NodeID id, HelloPayload hello, std::string ip, std::unique_ptr<TlsConn> conn, bool outbound,
    sessionCallbacks cb, sessionEnv env)
    : id_(id)
    , hello_(std::move(hello))
    , ip_(std::move(ip))
    , conn_(std::move(conn))
    , outbound_(outbound)
    , cb_(std::move(cb))
    , env_(std::move(env))
    , connected_(wallNow())
{
    lastRecvNano_.store(steadyNanos());
}

system_clock::time_point PeerSession::wallNow() const
{
    return env_.wallClock ? env_.wallClock() : system_clock::now();
}

PeerSession::~PeerSession()
{
    // A session that was never started (a tie-break loser) may still hold streams; nothing else
    // can reach them now.
    conn_->close();
    (void)releaseStreams();
}

void PeerSession::start(ThreadGroup& threads)
{
    if (started_.exchange(true))
        return;
    auto self = shared_from_this();
    // Encryption and decryption stay on the writer and the reader; the socket's system calls,
    // and the kernel's work behind them, go to two threads of their own.
    if (auto st = conn_->startPump(); st) {
        threads.spawn([self] {
            nameThisThread("zp-sockout");
            self->conn_->runSend();
        });
        threads.spawn([self] {
            nameThisThread("zp-sockin");
            self->conn_->runReceive();
        });
    } else {
        debugLog("session ", id_.Hex().substr(0, 8), ": socket threads: ", st.error().message());
    }
    threads.spawn([self] { self->writerLoop(); });
    threads.spawn([self] { self->readerLoop(); });
    threads.spawn([self] { self->pingerLoop(); });
}

nanoseconds PeerSession::SinceLastRecv() const
{
    return nanoseconds(steadyNanos() - lastRecvNano_.load());
}

Status PeerSession::enqueueCtrl(
    const CancelToken& token, FrameType type, std::uint16_t flags, std::uint32_t streamID, Bytes payload)
{
    return queues_.push(FrameQueues::Lane::Control, Frame { type, flags, streamID, std::move(payload) }, token);
}

Status PeerSession::enqueueData(
    const CancelToken& token, FrameType type, std::uint16_t flags, std::uint32_t streamID, Bytes payload)
{
    return queues_.push(FrameQueues::Lane::Data, Frame { type, flags, streamID, std::move(payload) }, token);
}

bool PeerSession::tryEnqueueCtrl(FrameType type, std::uint32_t streamID, Bytes payload)
{
    return queues_.tryPush(FrameQueues::Lane::Control, Frame { type, 0, streamID, std::move(payload) });
}

Status PeerSession::SendClipText(const CancelToken& token, std::string_view text)
{
    if (text.empty() || text.size() > kMaxFramePayload)
        return {};
    auto bytes = asBytes(text);
    auto notice = std::make_shared<WriteNotice>();
    if (auto st = queues_.push(FrameQueues::Lane::Control,
            Frame { FrameClipText, 0, 0, Bytes(bytes.begin(), bytes.end()) }, token, notice);
        !st)
        return st;
    rememberText(text);
    // Success means the text is on the connection: an owner that stops right after this call
    // does not discard it with the queue.
    const CancelToken waitToken = token.linkedWith(done_);
    std::unique_lock lock(notice->mu);
    waitToken.wait(notice->cv, lock, [&] { return notice->written; });
    if (notice->written)
        return {};
    if (closed_.load())
        return fail(errClosed());
    if (auto e = token.err())
        return fail(*e);
    return fail(errClosed());
}

bool PeerSession::queueClipText(std::string_view text)
{
    if (text.empty() || text.size() > kMaxFramePayload)
        return true;
    auto bytes = asBytes(text);
    if (!tryEnqueueCtrl(FrameClipText, 0, Bytes(bytes.begin(), bytes.end())))
        return false;
    rememberText(text);
    return true;
}

void PeerSession::rememberText(std::string_view text)
{
    const auto now = steady_clock::now();
    std::lock_guard lock(textMu_);
    while (!recentTexts_.empty()
        && (recentTexts_.size() >= kRecentTexts || now - recentTexts_.front().at > kRecentTextWindow))
        recentTexts_.pop_front();
    recentTexts_.push_back(SentText { now, std::string(text) });
}

std::vector<std::string> PeerSession::recentTexts(steady_clock::duration window) const
{
    const auto since = steady_clock::now() - window;
    std::vector<std::string> out;
    std::lock_guard lock(textMu_);
    for (const auto& t : recentTexts_)
        if (t.at >= since)
            out.push_back(t.text);
    return out;
}

void PeerSession::setReplacement(std::shared_ptr<PeerSession> next)
{
    std::lock_guard lock(textMu_);
    replacement_ = std::move(next);
}

std::shared_ptr<PeerSession> PeerSession::replacement() const
{
    std::lock_guard lock(textMu_);
    return replacement_;
}

PeerInfo PeerSession::info() const
{
    PeerInfo p;
    p.ID = id_;
    p.Alias = hello_.Alias;
    p.Model = hello_.Model;
    p.Platform = hello_.Platform;
    p.IP = ip_;
    p.ListenPort = hello_.ListenPort;
    p.RTT = microseconds(rttMicros_.load());
    p.Connected = connected_;
    return p;
}

void PeerSession::writerLoop()
{
    nameThisThread("zp-writer");
    // Frames that are queued together go out together: small frames (acknowledgements, the
    // opens and closes of small files, their data) are gathered into one buffer and handed to
    // the connection in one write, so that they share TLS records and system calls. A large
    // payload is written straight from its frame after what was gathered before it.
    constexpr size_t kGatherLimit = 64 * 1024;
    constexpr size_t kCopiedPayload = 16 * 1024;
    Bytes gathered;
    gathered.reserve(kGatherLimit + kCopiedPayload + kFrameHeaderSize);
    std::vector<std::shared_ptr<WriteNotice>> notices;
    bool failed = false;
    std::optional<FrameQueues::Item> item = queues_.pop();
    while (item && !failed) {
        gathered.clear();
        notices.clear();
        bool data = false;
        const Frame* large = nullptr;
        std::optional<FrameQueues::Item> held; // the frame whose payload goes after the buffer
        for (;;) {
            const Frame& f = item->frame;
            data = data || item->lane == FrameQueues::Lane::Data;
            if (item->notice)
                notices.push_back(std::move(item->notice));
            if (auto st = appendFrameHeader(gathered, f.Type, f.Flags, f.StreamID, f.Payload.size()); !st) {
                debugLog("session ", id_.Hex().substr(0, 8), ": write: ", st.error().message());
                failed = true;
                break;
            }
            if (f.Payload.size() > kCopiedPayload) {
                held = std::move(item);
                large = &held->frame;
                break;
            }
            gathered.insert(gathered.end(), f.Payload.begin(), f.Payload.end());
            if (gathered.size() >= kGatherLimit || !(item = queues_.tryPop()))
                break;
        }
        if (failed)
            break;
        conn_->setWriteDeadline(steady_clock::now() + (data ? kDataWriteDeadline : kControlWriteDeadline));
        Status st = large ? conn_->writeBefore(gathered) : conn_->write(gathered);
        if (st && large)
            st = conn_->write(large->Payload);
        if (st && !notices.empty())
            st = conn_->flush(); // a notice means "on the connection", not "queued for it"
        if (!st) {
            debugLog("session ", id_.Hex().substr(0, 8), ": write: ", st.error().message());
            failed = true;
            break;
        }
        for (auto& n : notices)
            n->raise();
        if (held)
            chunk_buffers::give(std::move(held->frame.Payload));
        item = queues_.pop();
    }
    if (draining_.load() && !failed) {
        conn_->shutdownWrite(); // the reader closes when the peer answers with its own end
        return;
    }
    Close();
}

void PeerSession::Drain()
{
    if (draining_.exchange(true) || closed_.load())
        return;
    if (!started_.load()) {
        Close();
        return;
    }
    queues_.close(); // the writer ends the stream once it is out of frames
}

bool PeerSession::waitClosed(steady_clock::time_point until) const
{
    const auto left = until - steady_clock::now();
    return !done_.sleepFor(std::max(left, steady_clock::duration::zero())) || closed_.load();
}

void PeerSession::readerLoop()
{
    nameThisThread("zp-reader");
    for (;;) {
        conn_->setReadDeadline(steady_clock::now() + kReadDeadline);
        auto frame = readFrame(*conn_);
        if (!frame) {
            debugLog("session ", id_.Hex().substr(0, 8), ": read: ", frame.error().message());
            break;
        }
        lastRecvNano_.store(steadyNanos());
        if (!draining_.load())
            dispatch(*frame);
    }
    Close();
}

void PeerSession::queuePing()
{
    // The stamp on the wire is wall-clock time, as peers expect; it is only ever echoed back.
    const std::int64_t wall = duration_cast<nanoseconds>(wallNow().time_since_epoch()).count();
    Bytes stamp(8);
    putU64(stamp.data(), static_cast<std::uint64_t>(wall));
    {
        std::lock_guard lock(pingMu_);
        while (pings_.size() >= kPingsInFlight)
            pings_.pop_front();
        pings_.push_back(PingSent { wall, steady_clock::now() });
    }
    tryEnqueueCtrl(FramePing, 0, std::move(stamp));
}

void PeerSession::pingerLoop()
{
    nameThisThread("zp-pinger");
    queuePing();
    while (done_.sleepFor(kPingInterval)) {
        if (SinceLastRecv() > kSilenceLimit) {
            debugLog("session ", id_.Hex().substr(0, 8), ": silent for ",
                duration_cast<milliseconds>(SinceLastRecv()).count(), " ms");
            Close();
            return;
        }
        queuePing();
    }
}

void PeerSession::dispatch(Frame& f)
{
    switch (f.Type) {
    case FramePing:
        if (f.Payload.size() == 8)
            tryEnqueueCtrl(FramePong, 0, Bytes(f.Payload));
        break;
    case FramePong:
        handlePong(f);
        break;
    case FrameClipText:
        handleClipText(f);
        break;
    case FrameStreamOpen:
        handleStreamOpen(f.StreamID, f.Payload);
        break;
    case FrameStreamData:
        handleStreamData(f.StreamID, std::move(f.Payload));
        break;
    case FrameStreamClose:
        handleStreamClose(f.StreamID, f.Payload);
        break;
    case FrameStreamAck:
        handleAck(f);
        break;
    case FrameStreamAbort:
        handleStreamAbort(f.StreamID);
        break;
    default:
        break; // unknown types and late hellos are ignored
    }
}

void PeerSession::handlePong(const Frame& f)
{
    if (f.Payload.size() != 8)
        return;
    // Only a pong that echoes one of our pings counts, timed on the steady clock: no stamp a
    // peer makes up, nor a step of the wall clock, can yield a round trip (or an overflow).
    const auto stamp = static_cast<std::int64_t>(getU64(f.Payload.data()));
    std::optional<steady_clock::time_point> sentAt;
    {
        std::lock_guard lock(pingMu_);
        for (auto it = pings_.begin(); it != pings_.end(); ++it)
            if (it->stamp == stamp) {
                sentAt = it->at;
                pings_.erase(it);
                break;
            }
    }
    if (!sentAt)
        return;
    const auto rtt = steady_clock::now() - *sentAt;
    if (rtt <= nanoseconds::zero() || rtt >= kMaxRTT)
        return;
    const auto micros = duration_cast<microseconds>(rtt).count();
    const auto before = rttMicros_.exchange(micros);
    if (before == 0 && cb_.onRTT)
        cb_.onRTT();
}

void PeerSession::handleClipText(Frame& f)
{
    std::string refusal = cb_.inboundRefusal ? cb_.inboundRefusal(id_) : std::string();
    if (refusal.empty() && cb_.autoAccept && !cb_.autoAccept())
        refusal = "auto-receive paused";
    if (!refusal.empty()) {
        // No acknowledgement exists for texts: the report is the only trace of the drop.
        if (!f.Payload.empty() && cb_.onInboundFailed)
            cb_.onInboundFailed(info(),
                InboundFailure { InboundFailure::Outcome::Refused, "text", "", refusal,
                    static_cast<std::int64_t>(f.Payload.size()) });
        return;
    }
    if (f.Payload.empty() || !cb_.onClipText)
        return;
    cb_.onClipText(info(), std::string(asText(f.Payload)));
}

void PeerSession::Close()
{
    if (closed_.exchange(true))
        return;
    done_.cancel();
    queues_.close();
    conn_->close();
    std::vector<CutStream> cut = releaseStreams();
    if (cb_.onStreamsCut && !cut.empty())
        cb_.onStreamsCut(shared_from_this(), std::move(cut));
    else if (cb_.onInboundFailed)
        for (const auto& c : cut)
            cb_.onInboundFailed(info(), c.Failure);
    if (cb_.onClosed)
        cb_.onClosed(shared_from_this());
}

} // namespace zelvipipe
