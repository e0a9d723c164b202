// Streams inside a session: SendStream on the sending side, the handlers of the open, data,
// close, abort and acknowledgement frames on the receiving side.
#include "session.h"

#include "chunk_buffers.h"
#include "debug_log.h"
#include "filestore.h"
#include "folder_sync.h"
#include "fs_util.h"
#include "inbound_limits.h"
#include "sha256.h"
#include "writer_pool.h"

#include <algorithm>
#include <optional>

namespace zelvipipe {

using namespace std::chrono;
using namespace session_limits;

namespace {
// Why a stream evicted to make room for a newer one ended, to its sender and in the report.
constexpr const char* kTooManyStreams = "zelvipipe: too many open streams";
} // namespace

// The receiver's state of one stream. Its own mutex serialises the part writer between the
// reader thread (data, close) and a Close of the session on another thread.
struct PeerSession::inboundStream {
    StreamMeta meta;
    std::mutex mu;
    std::unique_ptr<partWriter> part; // file streams; null once aborted
    std::string relSlash;
    bool image { false };
    Bytes memBuf;
    Sha256 memHash;
    std::int64_t reserved { 0 }; // image bytes counted against the session's budget
    std::optional<steady_clock::time_point> lastTick;
    // When a frame of the stream last came: a full table drops the stream idle longest.
    std::atomic<std::int64_t> lastActive { steady_clock::now().time_since_epoch().count() };
    std::unique_ptr<InboundLimits::Slot> slot; // the node-wide share, when the owner keeps one

    // Returns the bytes received until then.
    std::int64_t abort()
    {
        std::lock_guard lock(mu);
        std::int64_t received = image ? static_cast<std::int64_t>(memBuf.size()) : 0;
        if (part) {
            received = part->written();
            part->Abort();
            part.reset();
        }
        memBuf = Bytes();
        return received;
    }
};

// One-slot queue for the acknowledgement of a stream this side is sending.
struct PeerSession::AckSlot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<StreamAck> ack;
    bool closed { false };
    // Cancelled when the stream fails here: a refusal, or no acknowledgement at all.
    std::optional<CancelToken> onFailure;

    void deliver(std::optional<StreamAck> a)
    {
        std::lock_guard lock(mu);
        if (closed)
            return;
        const bool failed = !a || !a->OK;
        ack = std::move(a);
        closed = true;
        cv.notify_all();
        if (failed && onFailure)
            onFailure->cancel();
    }
};

struct PeerSession::QueuedStream {
    std::shared_ptr<PeerSession> session;
    std::uint32_t sid { 0 };
    std::shared_ptr<AckSlot> slot;

    QueuedStream(const QueuedStream&) = delete;
    QueuedStream& operator=(const QueuedStream&) = delete;
    QueuedStream(std::shared_ptr<PeerSession> s, std::uint32_t id, std::shared_ptr<AckSlot> sl)
        : session(std::move(s))
        , sid(id)
        , slot(std::move(sl))
    {
    }
    ~QueuedStream()
    {
        std::lock_guard lock(session->mu_);
        session->ackWait_.erase(sid);
    }
};

std::uint32_t PeerSession::nextStreamId()
{
    for (;;) {
        std::uint32_t id = nextStreamID_.fetch_add(1) + 1;
        if (id != 0)
            return id;
    }
}

Status PeerSession::SendStream(const CancelToken& token, ByteReader& source,
    const std::function<void(std::int64_t)>& progress, const StreamMeta& meta)
{
    auto queued = queueStream(token, source, progress, meta);
    if (!queued)
        return fail(queued.error());
    return awaitAck(token, **queued);
}

Result<std::shared_ptr<PeerSession::QueuedStream>> PeerSession::queueStream(const CancelToken& token,
    ByteReader& source, const std::function<void(std::int64_t)>& progress, const StreamMeta& meta,
    std::optional<CancelToken> onFailure)
{
    const std::int64_t size = meta.Size;
    const std::uint32_t sid = nextStreamId();
    auto slot = std::make_shared<AckSlot>();
    slot->onFailure = std::move(onFailure);
    {
        std::lock_guard lock(mu_);
        ackWait_[sid] = slot;
    }
    auto queued = std::make_shared<QueuedStream>(shared_from_this(), sid, slot);
    if (closed_.load())
        slot->deliver(std::nullopt); // Close may have run before the slot was registered

    if (auto st = enqueueData(token, FrameStreamOpen, 0, sid, encodeStreamMeta(meta)); !st)
        return fail(st.error());
    // From here on a stream given up before its close frame is queued is aborted, so that the
    // receiver drops its part file at once instead of holding it until the link ends.
    auto giveUp = [&](const Error& e) -> Result<std::shared_ptr<QueuedStream>> {
        // A refusal that came while the rest was queued cancels the queueing; the peer's answer,
        // not the cancellation, is what the caller reads from the stream.
        {
            std::lock_guard lock(slot->mu);
            if (slot->closed && slot->ack && !slot->ack->OK)
                return queued;
        }
        if (!closed_.load())
            abortOutgoing(sid);
        return fail(e);
    };

    // Progress by the bytes queued: at most every kProgressInterval, and when they reach the size.
    std::int64_t reported = -1;
    std::optional<steady_clock::time_point> lastReport;
    auto report = [&](std::int64_t queuedBytes) {
        if (!progress || queuedBytes == reported)
            return;
        const auto now = steady_clock::now();
        if (queuedBytes == size || !lastReport || now - *lastReport >= kProgressInterval) {
            lastReport = now;
            reported = queuedBytes;
            progress(queuedBytes);
        }
    };
    // Hashed here, on the sender's thread, while the session's writer encrypts and sends what is
    // queued. (A hashing thread of its own per large file cost more in hand-overs than it gave
    // back on a busy machine: the writer is the slower of the two.)
    Sha256 hasher;
    std::int64_t sent = 0;
    for (;;) {
        // Read straight into the frame's own buffer: no copy between the file and the queue. A
        // small file gets a small buffer (a source that runs past its size still gets read).
        constexpr std::int64_t kSmallestChunk = 4096;
        Bytes chunk = chunk_buffers::take(
            static_cast<size_t>(std::clamp<std::int64_t>(size - sent, kSmallestChunk, kChunkSize)));
        auto n = source.read(chunk);
        if (!n) {
            if (n.error().kind() != ErrorKind::EndOfStream)
                return giveUp(n.error());
            break;
        }
        chunk.resize(*n);
        sent += static_cast<std::int64_t>(*n);
        hasher.update(chunk);
        if (auto st = enqueueData(token, FrameStreamData, 0, sid, std::move(chunk)); !st)
            return giveUp(st.error());
        report(sent);
    }

    const Digest digest = hasher.digest();
    if (auto st = enqueueData(token, FrameStreamClose, 0, sid, Bytes(digest.begin(), digest.end())); !st)
        return giveUp(st.error());
    return queued;
}

Status PeerSession::awaitAck(const CancelToken& token, QueuedStream& queued)
{
    auto& slot = queued.slot;
    const CancelToken waitToken = token.linkedWith(done_);
    std::unique_lock lock(slot->mu);
    waitToken.wait(slot->cv, lock, [&] { return slot->closed; });
    if (slot->ack) {
        if (slot->ack->OK)
            return {};
        return fail(concat("zelvipipe: peer rejected stream: ", slot->ack->Error));
    }
    if (slot->closed || closed_.load())
        return fail(errClosed());
    if (auto e = token.err())
        return fail(*e);
    return fail(errClosed());
}

void PeerSession::abandon(QueuedStream& queued)
{
    bool answered = false;
    {
        std::lock_guard lock(queued.slot->mu);
        answered = queued.slot->closed;
    }
    if (!answered && !closed_.load())
        abortOutgoing(queued.sid);
}

void PeerSession::abortOutgoing(std::uint32_t streamID)
{
    // The abort follows the stream's own frames on the data queue: as a control frame it could
    // overtake the open still waiting there and be ignored. A queue that stays full this long
    // means a stuck link; the receiver then drops the stream when it needs the room.
    constexpr auto kAbortQueueLimit = seconds(5);
    (void)enqueueData(CancelToken().withTimeout(kAbortQueueLimit), FrameStreamAbort, 0, streamID, {});
}

void PeerSession::replyAck(std::uint32_t streamID, bool ok, const std::string& savedName, const std::string& error)
{
    if (!ok)
        debugLog("session ", id_.Hex().substr(0, 8), ": refusing stream ", streamID, ": ", error);
    tryEnqueueCtrl(FrameStreamAck, streamID, encodeStreamAck(StreamAck { ok, savedName, error }));
}

InboundFailure PeerSession::failureOf(
    InboundFailure::Outcome what, const StreamMeta* meta, const std::string& reason, std::int64_t bytes) const
{
    return InboundFailure { what, meta && meta->Kind == StreamKindClipImage ? "image" : "file", meta ? meta->Name : "",
        reason, bytes };
}

void PeerSession::reportInbound(
    InboundFailure::Outcome what, const StreamMeta* meta, const std::string& reason, std::int64_t bytes)
{
    if (cb_.onInboundFailed)
        cb_.onInboundFailed(info(), failureOf(what, meta, reason, bytes));
}

void PeerSession::refuseStream(std::uint32_t streamID, const StreamMeta* meta, InboundFailure::Outcome what,
    const std::string& reason, std::int64_t bytes)
{
    // Reported first: whoever learns of the refusal from the sender finds the report made.
    reportInbound(what, meta, reason, bytes);
    replyAck(streamID, false, "", reason);
}

void PeerSession::handleAck(const Frame& f)
{
    auto ack = parseStreamAck(f.Payload);
    if (!ack)
        return;
    std::shared_ptr<AckSlot> slot;
    {
        std::lock_guard lock(mu_);
        auto it = ackWait_.find(f.StreamID);
        if (it == ackWait_.end())
            return;
        slot = std::move(it->second);
        ackWait_.erase(it);
    }
    slot->deliver(std::move(*ack));
}

std::shared_ptr<PeerSession::inboundStream> PeerSession::takeInbound(std::uint32_t streamID)
{
    std::lock_guard lock(mu_);
    auto it = inStreams_.find(streamID);
    if (it == inStreams_.end())
        return nullptr;
    auto stream = std::move(it->second);
    imageBytesHeld_ -= stream->reserved;
    inStreams_.erase(it);
    return stream;
}

void PeerSession::dropInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& expected)
{
    std::lock_guard lock(mu_);
    auto it = inStreams_.find(streamID);
    if (it != inStreams_.end() && it->second == expected) {
        imageBytesHeld_ -= it->second->reserved;
        inStreams_.erase(it);
    }
}

void PeerSession::evictInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& expected)
{
    {
        std::lock_guard lock(mu_);
        auto it = inStreams_.find(streamID);
        if (it == inStreams_.end() || it->second != expected)
            return;
        imageBytesHeld_ -= it->second->reserved;
        inStreams_.erase(it);
    }
    const std::int64_t received = expected->abort();
    refuseStream(streamID, &expected->meta, InboundFailure::Outcome::Failed, kTooManyStreams, received);
}

std::pair<std::uint32_t, std::shared_ptr<PeerSession::inboundStream>> PeerSession::takeIdlestLocked()
{
    if (inStreams_.size() < kMaxInboundStreams)
        return { 0, nullptr };
    auto idlest = inStreams_.begin();
    for (auto it = inStreams_.begin(); it != inStreams_.end(); ++it)
        if (it->second->lastActive.load() < idlest->second->lastActive.load())
            idlest = it;
    std::pair<std::uint32_t, std::shared_ptr<inboundStream>> out { idlest->first, std::move(idlest->second) };
    imageBytesHeld_ -= out.second->reserved;
    inStreams_.erase(idlest);
    return out;
}

void PeerSession::handleStreamOpen(std::uint32_t streamID, ByteView payload)
{
    using enum InboundFailure::Outcome;
    if (streamID == 0)
        return;
    // Parsed first only so that a refusal can name what it refused; the checks keep their order.
    auto meta = parseStreamMeta(payload);
    const StreamMeta* named = meta ? &*meta : nullptr;
    if (named && cb_.onStreamOpen)
        cb_.onStreamOpen(id_, *named);
    if (std::string why = cb_.inboundRefusal ? cb_.inboundRefusal(id_) : std::string(); !why.empty()) {
        refuseStream(streamID, named, Refused, why);
        return;
    }
    if (cb_.autoAccept && !cb_.autoAccept()) {
        refuseStream(streamID, named, Refused, "auto-receive paused");
        return;
    }
    if (!meta) {
        refuseStream(streamID, nullptr, Refused, "invalid stream metadata");
        return;
    }

    auto stream = std::make_shared<inboundStream>();
    stream->meta = std::move(*meta);
    if (stream->meta.Kind == StreamKindClipImage) {
        if (stream->meta.Size > kMaxClipImage) {
            refuseStream(streamID, &stream->meta, Refused, "clipboard image too large");
            return;
        }
        stream->image = true;
        stream->reserved = stream->meta.Size > 0 ? stream->meta.Size : std::int64_t { kChunkSize };
    }

    // Admission against the session's bounds; a repeated id replaces (and frees) the old stream,
    // and a full table drops the stream idle longest.
    std::shared_ptr<inboundStream> replaced;
    const char* overLimit = nullptr;
    std::pair<std::uint32_t, std::shared_ptr<inboundStream>> idlest;
    {
        std::lock_guard lock(mu_);
        auto it = inStreams_.find(streamID);
        const std::int64_t freed = it != inStreams_.end() ? it->second->reserved : 0;
        if (imageBytesHeld_ - freed + stream->reserved > kMaxImageBytesInFlight) {
            overLimit = "zelvipipe: too many clipboard images in flight";
        } else {
            if (it != inStreams_.end()) {
                replaced = std::move(it->second);
                inStreams_.erase(it);
                imageBytesHeld_ -= freed;
            }
            idlest = takeIdlestLocked();
            // Hold the slot (and the budget) while the file is prepared outside the lock.
            imageBytesHeld_ += stream->reserved;
            inStreams_[streamID] = stream;
        }
    }
    if (overLimit) {
        refuseStream(streamID, &stream->meta, Refused, overLimit);
        return;
    }
    if (replaced) {
        const std::int64_t received = replaced->abort();
        reportInbound(Aborted, &replaced->meta, "zelvipipe: replaced by a new stream with the same id", received);
    }
    if (idlest.second) {
        const std::int64_t received = idlest.second->abort();
        refuseStream(idlest.first, &idlest.second->meta, Failed, kTooManyStreams, received);
    }
    if (env_.limits) {
        std::string refusal;
        auto slot = env_.limits->admit(
            ip_, stream->reserved,
            [weak = weak_from_this(), streamID, ws = std::weak_ptr(stream)] {
                auto self = weak.lock();
                auto st = ws.lock();
                if (self && st)
                    self->evictInbound(streamID, st);
            },
            &refusal);
        if (!slot) {
            dropInbound(streamID, stream);
            refuseStream(streamID, &stream->meta, Refused, refusal);
            return;
        }
        stream->slot = std::move(slot);
    }

    if (stream->image) {
        std::lock_guard lock(stream->mu);
        if (!isClosed())
            stream->memBuf.reserve(static_cast<size_t>(stream->reserved));
        return;
    }

    const std::string folder = cb_.receiveDir ? cb_.receiveDir() : std::string();
    auto planned = PlanDestination(folder, stream->meta.Name);
    Result<std::unique_ptr<partWriter>> part = planned
        ? openPartWriter(planned->Path, stream->meta.Size, env_.writers, PartOpen::OnPool)
        : Result<std::unique_ptr<partWriter>>(fail(planned.error()));
    if (!part) {
        dropInbound(streamID, stream);
        refuseStream(streamID, &stream->meta, Refused, part.error().message());
        return;
    }
    std::lock_guard lock(stream->mu);
    stream->part = std::move(*part);
    stream->relSlash = planned->Relative;
    if (isClosed()) {
        // Close ran while the file was being opened and may have missed it.
        stream->part->Abort();
        stream->part.reset();
    }
}

void PeerSession::handleStreamData(std::uint32_t streamID, Bytes payload)
{
    std::shared_ptr<inboundStream> stream;
    const char* refusal = nullptr; // an image this chunk would take past a limit
    {
        std::lock_guard lock(mu_);
        auto it = inStreams_.find(streamID);
        if (it == inStreams_.end())
            return;
        stream = it->second;
        stream->lastActive.store(steady_clock::now().time_since_epoch().count());
        if (stream->image) {
            const auto want = static_cast<std::int64_t>(stream->memBuf.size() + payload.size());
            // Growth past what the image declared counts against the budgets too.
            const std::int64_t grow = std::max<std::int64_t>(0, want - stream->reserved);
            if (want > kMaxClipImage)
                refusal = "clipboard image exceeded max size";
            else if (imageBytesHeld_ + grow > kMaxImageBytesInFlight
                || (grow > 0 && stream->slot && !stream->slot->grow(grow)))
                refusal = "zelvipipe: too many clipboard images in flight";
            if (refusal) {
                imageBytesHeld_ -= stream->reserved;
                inStreams_.erase(it);
            } else {
                imageBytesHeld_ += grow;
                stream->reserved += grow;
            }
        }
    }
    if (stream->slot)
        stream->slot->touch();
    if (refusal) {
        const std::int64_t received = stream->abort();
        refuseStream(streamID, &stream->meta, InboundFailure::Outcome::Failed, refusal, received);
        return;
    }

    std::optional<TransferProgress> report;
    std::optional<Error> writeFailure;
    std::int64_t received = 0;
    {
        std::lock_guard lock(stream->mu);
        if (stream->image) {
            stream->memBuf.insert(stream->memBuf.end(), payload.begin(), payload.end());
            stream->memHash.update(payload);
            chunk_buffers::give(std::move(payload)); // copied: the buffer serves the next frame
            return;
        }
        if (!stream->part)
            return; // aborted meanwhile
        if (auto st = stream->part->WriteChunk(std::move(payload)); !st) {
            writeFailure = st.error();
            received = stream->part->written();
            stream->part->Abort();
            stream->part.reset();
        } else {
            const auto now = steady_clock::now();
            if (cb_.onProgress && (!stream->lastTick || now - *stream->lastTick >= kProgressInterval)) {
                stream->lastTick = now;
                report = TransferProgress { hello_.Alias, stream->meta.Name, "in", stream->part->written(),
                    stream->meta.Size, false };
            }
        }
    }
    // Outside the stream's lock: a slow callback must not hold up a Close on another thread.
    if (writeFailure) {
        dropInbound(streamID, stream);
        refuseStream(streamID, &stream->meta, InboundFailure::Outcome::Failed, writeFailure->message(), received);
        return;
    }
    if (report)
        cb_.onProgress(*report);
}

void PeerSession::handleStreamClose(std::uint32_t streamID, ByteView payload)
{
    auto stream = takeInbound(streamID);
    if (!stream)
        return;

    std::unique_lock lock(stream->mu);
    if (stream->image) {
        Bytes image = std::move(stream->memBuf);
        const Digest got = stream->memHash.digest();
        lock.unlock();
        if (payload.size() == got.size() && !std::equal(got.begin(), got.end(), payload.begin())) {
            refuseStream(streamID, &stream->meta, InboundFailure::Outcome::Failed, "SHA-256 mismatch",
                static_cast<std::int64_t>(image.size()));
            return;
        }
        replyAck(streamID, true, "", "");
        if (cb_.onClipImg)
            cb_.onClipImg(info(), std::move(image));
        return;
    }

    if (!stream->part)
        return; // aborted by Close meanwhile
    std::unique_ptr<partWriter> part = std::move(stream->part);
    // No longer an open stream: its share of the node's bound goes to the next one, and the
    // commits in flight have a bound of their own.
    stream->slot.reset();
    lock.unlock();
    Bytes digest(payload.begin(), payload.end());
    if (!env_.committers || !env_.folders) {
        commitInbound(streamID, stream, std::move(part), digest, std::nullopt);
        return;
    }
    // The reader goes on with the next streams while this one is flushed; a sender that closes
    // streams faster than they can be committed is held back here, and so by its connection.
    std::uint64_t seq = 0;
    {
        std::unique_lock wait(commitMu_);
        done_.wait(
            commitCv_, wait, [&] { return committing_ < kCommitsUnacknowledged && preparing_ < kCommitsInFlight; });
        ++committing_;
        ++preparing_;
        seq = closedSeq_++;
    }
    struct Task {
        std::move_only_function<void()> fn;
    };
    auto task = std::make_shared<Task>(
        Task { [self = shared_from_this(), streamID, stream, part = std::move(part), digest, seq]() mutable {
            self->commitInbound(streamID, stream, std::move(part), digest, seq);
        } });
    if (!env_.committers->post([task] { task->fn(); }))
        task->fn(); // the pool has shut down: committed here
}

void PeerSession::reportInOrder(std::uint64_t seq, std::move_only_function<void()> report)
{
    std::unique_lock lock(commitMu_);
    readyReports_.emplace(seq, std::move(report));
    if (reporting_)
        return; // the thread that reports now takes this one too, in its turn
    reporting_ = true;
    while (!readyReports_.empty() && readyReports_.begin()->first == reportNext_) {
        auto next = std::move(readyReports_.begin()->second);
        readyReports_.erase(readyReports_.begin());
        ++reportNext_;
        lock.unlock();
        next();
        next = nullptr;
        lock.lock();
        --committing_;
        commitCv_.notify_all();
    }
    reporting_ = false;
}

void PeerSession::commitInbound(std::uint32_t streamID, const std::shared_ptr<inboundStream>& stream,
    std::unique_ptr<partWriter> part, const Bytes& digest, std::optional<std::uint64_t> seq)
{
    const std::int64_t written = part->written();
    const CommitAttributes keep { .ModUnix = cb_.keepModTimes ? stream->meta.ModUnix : 0,
        .Executable = cb_.keepModes && (stream->meta.Mode & 0111) != 0 };
    // Once this file's chunks are written out the reader may hand over the next one.
    const auto prepared = [this] {
        std::lock_guard lock(commitMu_);
        --preparing_;
        commitCv_.notify_all();
    };
    auto refusal = [this, streamID, stream, written](const Error& e) {
        return [this, streamID, stream, why = e.message(), written] {
            refuseStream(streamID, &stream->meta, InboundFailure::Outcome::Failed, why, written);
        };
    };
    // Reports given to reportInOrder run on a thread inside a method of this session (the
    // callbacks below hold it alive).
    auto announcement = [this, streamID, stream, written](std::string path) {
        return [this, streamID, stream, path = std::move(path), written] {
            announceStored(streamID, *stream, path, written);
        };
    };
    if (seq && FolderSync::groupsFiles() && written <= FolderSync::kGroupedFileBytes) {
        // A small file: its content is made durable together with that of the files committed
        // beside it, then it is renamed, then its folder flushed; acknowledged only after all that.
        env_.folders->expect();
        auto ready = part->Prepare(digest, keep);
        prepared();
        if (!ready) {
            env_.folders->forget();
            reportInOrder(*seq, refusal(ready.error()));
            return;
        }
        env_.folders->commit(std::move(part),
            [self = shared_from_this(), seq, refusal, announcement](Result<std::string> stored) mutable {
                if (!stored) {
                    self->reportInOrder(*seq, refusal(stored.error()));
                    return;
                }
                self->reportInOrder(*seq, announcement(std::move(*stored)));
            });
        return;
    }
    if (seq)
        env_.folders->expect();
    auto stored = part->Commit(digest, keep, seq ? partWriter::FolderFlush::ByCaller : partWriter::FolderFlush::Now);
    part.reset();
    if (seq)
        prepared();
    if (!stored) {
        if (!seq) {
            refusal(stored.error())();
            return;
        }
        env_.folders->forget();
        reportInOrder(*seq, refusal(stored.error()));
        return;
    }
    if (!seq) {
        announceStored(streamID, *stream, *stored, written);
        return;
    }
    // Acknowledged only once the rename is durable too; a failed folder flush removed the file.
    env_.folders->after(
        *stored, [self = shared_from_this(), seq, refusal, report = announcement(*stored)](Status flushed) mutable {
            if (!flushed) {
                self->reportInOrder(*seq, refusal(flushed.error()));
                return;
            }
            self->reportInOrder(*seq, std::move(report));
        });
}

void PeerSession::announceStored(
    std::uint32_t streamID, const inboundStream& stream, const std::string& stored, std::int64_t written)
{
    // Commit may have had to take the next free name; the relative path follows it.
    const std::string relative = committedRelative(stream.relSlash, stored);

    if (cb_.onProgress)
        cb_.onProgress(TransferProgress { hello_.Alias, stream.meta.Name, "in", written, written, true });
    replyAck(streamID, true, relative, "");
    if (cb_.onFileDone) {
        ReceivedFile rf;
        rf.Name = stream.meta.Name;
        rf.Path = stored;
        rf.Relative = relative;
        rf.Size = written;
        rf.MIME = !stream.meta.MIME.empty() ? stream.meta.MIME : GuessMIME(stored);
        rf.Clipboard = stream.meta.Kind == StreamKindClipFile;
        cb_.onFileDone(info(), rf);
    }
}

void PeerSession::handleStreamAbort(std::uint32_t streamID)
{
    auto stream = takeInbound(streamID);
    if (!stream)
        return;
    const std::int64_t received = stream->abort();
    reportInbound(InboundFailure::Outcome::Aborted, &stream->meta, "the sender aborted the transfer", received);
}

std::vector<CutStream> PeerSession::releaseStreams()
{
    std::map<std::uint32_t, std::shared_ptr<inboundStream>> streams;
    std::map<std::uint32_t, std::shared_ptr<AckSlot>> waiting;
    {
        std::lock_guard lock(mu_);
        streams.swap(inStreams_);
        waiting.swap(ackWait_);
        imageBytesHeld_ = 0;
    }
    const char* why = replacement() ? "the link was replaced before the transfer ended"
                                    : "the link closed before the transfer ended";
    std::vector<CutStream> cut;
    for (auto& [id, s] : streams) {
        const std::int64_t received = s->abort();
        cut.push_back(CutStream { s->meta, failureOf(InboundFailure::Outcome::Aborted, &s->meta, why, received) });
    }
    for (auto& [id, slot] : waiting)
        slot->deliver(std::nullopt);
    return cut;
}

} // namespace zelvipipe
