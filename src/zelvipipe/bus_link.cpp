// How links come into the Bus's table: accepted and dialled connections, their set-up within
// bounds, admission with the tie-break between two links to one peer, and the bookkeeping that
// lets work sent on a link that went away follow the link that replaced it.
#include "bus.h"

#include "clipkey.h"
#include "debug_log.h"
#include "link_setup.h"
#include "netif.h"
#include "radar.h"
#include "text.h"

namespace zelvipipe {

using namespace std::chrono;
using namespace bus_limits;

namespace {

std::string shortId(const NodeID& id)
{
    return id.Hex().substr(0, 8);
}

} // namespace

void Bus::acceptLoop()
{
    for (;;) {
        // Closing the listener in Stop is what ends this wait; that case returns without a log
        // line.
        auto fd = ln_.accept();
        if (!fd) {
            if (!fd.error().is(ErrorKind::ClosedConnection))
                debugLog("bus: accept: ", fd.error().message());
            return;
        }
        const std::string host = remoteHost(fd->get());
        SetupTable::Ticket ticket;
        // Filled under mu_ but cancelled after its release, since the threads of the evicted
        // set-ups need mu_ to finish in endSetup.
        std::vector<CancelToken> evicted;
        {
            std::lock_guard lock(mu_);
            if (closed_)
                return;
            ticket = setups_.addAccepted(host, ctx_, evicted);
        }
        // A full table makes room for every newcomer: connections that never begin their
        // handshake cannot lock real peers out.
        for (auto& e : evicted)
            e.cancel();
        if (!evicted.empty())
            debugLog("bus: ", evicted.size(), " pending link set-up(s) dropped for one from ", host);
        setNoDelay(fd->get());
        setKeepAlive(fd->get(), kKeepAlive);
        // The connection is tied to ctx_ and not to the ticket's token, because it outlives the
        // set-up once a session takes it over.
        auto conn = TlsConn::create(std::move(*fd), id_->ServerTLSConfig(), ctx_);
        if (!conn) {
            endSetup(ticket, {}); // nothing to hand shake with: no thread for it
            continue;
        }
        // Each handshake has its own thread, so a slow peer does not keep others from being
        // accepted. The ticket is given back however the handshake ends; the empty address says
        // that no entry in dialing_ belongs to it.
        threads_.spawn([this, ticket, conn = std::move(*conn)]() mutable {
            handshakeAndAdmit(std::move(conn), false, ticket);
            endSetup(ticket, {});
        });
    }
}

void Bus::ConnectEndpoint(const std::string& host, long long port)
{
    dialEndpoint(host, port, false);
}

// Checks and registers the dial under one hold of mu_, then connects in the background, so two
// callers naming the same endpoint at once cause one dial. Nothing is returned: an endpoint that
// is invalid, already being dialled, already linked or over the limits is skipped silently.
void Bus::dialEndpoint(const std::string& host, long long port, bool hint)
{
    if (host.empty() || port <= 0 || port > 65535)
        return;
    const std::string addr = joinHostPort(host, port);
    SetupTable::Ticket ticket;
    {
        std::lock_guard lock(mu_);
        if (closed_ || dialing_.contains(addr))
            return;
        // Compares the port the peer announced in its hello, since an accepted connection comes
        // from some other source port. A peer heard 3 s ago is not dialled again; one silent for 6
        // s is, and admitLocked can then replace its stale session.
        for (const auto& [id, s] : sessions_)
            if (s->ip() == host && s->hello().ListenPort == port && s->SinceLastRecv() < kAliveForDial)
                return;
        // Dials in flight are bounded, and beacon hints get only a share: a flood of forged
        // beacons costs a few threads, and endpoints a probe confirmed still get through.
        ticket = setups_.addDial(host, hint, ctx_);
        // Leaves before the address enters dialing_, as no thread would be there to take it out
        // again.
        if (!ticket)
            return;
        dialing_.insert(addr);
    }
    threads_.spawn([this, host, port, addr, ticket] {
        DialOptions opts;
        opts.timeout = duration_cast<milliseconds>(kDialTimeout);
        opts.keepAlive = kKeepAlive;
        if (auto local = LocalIPForPeer(host))
            opts.sourceIP = ipString(*local);
        auto fd = dialTCP(host, static_cast<std::uint16_t>(port), opts, ticket->token);
        if (fd) {
            setNoDelay(fd->get());
            if (auto conn = TlsConn::create(std::move(*fd), id_->ClientTLSConfig(), ctx_))
                handshakeAndAdmit(std::move(*conn), true, ticket);
        } else {
            debugLog("bus: dial ", addr, ": ", fd.error().message());
        }
        // Reached after a failed dial, a failed handshake and an admission alike. Without it the
        // address would stay in dialing_ and could not be dialled again.
        endSetup(ticket, addr);
    });
}

void Bus::endSetup(const SetupTable::Ticket& ticket, const std::string& dialAddr)
{
    std::vector<std::shared_ptr<PeerSession>> forgotten; // released outside the lock
    {
        std::lock_guard lock(mu_);
        if (!dialAddr.empty())
            dialing_.erase(dialAddr);
        // Must come before the loop, so that pendingFor no longer counts this set-up. If the link
        // was admitted, admitLocked has already taken its orphan; one still here and without
        // another set-up has nothing left to wait for.
        setups_.remove(ticket);
        // An orphan whose replacement can no longer come is let go.
        for (auto it = orphans_.begin(); it != orphans_.end();) {
            if (!setups_.pendingFor(it->first, it->second->ip())) {
                forgotten.push_back(std::move(it->second));
                it = orphans_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Wakes links waiting for a rival and senders in replacementOf, both of which may now have
    // their answer.
    linkCv_.notify_all();
}

sessionCallbacks Bus::callbacksFor()
{
    sessionCallbacks cb;
    cb.receiveDir = cfg_.ReceiveDir;
    cb.autoAccept = cfg_.AutoAccept;
    // A new round-trip time sends out the whole peer list again, though no peer came or went.
    cb.onRTT = [this] { emitPeers(); };
    cb.onClipText = [this](const PeerInfo& from, const std::string& text) {
        // The filter is asked before the callback is looked at, so it sees the clip even when the
        // application takes none.
        if (acceptInboundClip(CanonicalTextKey(text)) && cfg_.OnClipText)
            cfg_.OnClipText(from, text);
    };
    cb.onClipImg = [this](const PeerInfo& from, Bytes png) {
        if (acceptInboundClip(CanonicalImageKey(png)) && cfg_.OnClipImage)
            cfg_.OnClipImage(from, png);
    };
    cb.onProgress = cfg_.OnProgress;
    cb.onFileDone = [this](const PeerInfo& from, const ReceivedFile& file) {
        // An echoed clipboard file only loses its OnFileReceived call; nothing here removes the
        // file.
        if (file.Clipboard && !file.Path.empty() && !acceptInboundClip(CanonicalFilesKey({ file.Path })))
            return;
        if (cfg_.OnFileReceived)
            cfg_.OnFileReceived(from, file);
    };
    cb.onClosed = [this](const std::shared_ptr<PeerSession>& s) { onSessionClosed(s); };
    cb.inboundRefusal = cfg_.InboundRefusal;
    cb.onInboundFailed = cfg_.OnInboundFailed;
    // onStreamsCut and reportHeldFailures call OnInboundFailed without testing it, so streams are
    // held only when it is set.
    if (cfg_.OnInboundFailed) {
        cb.onStreamsCut = [this](const std::shared_ptr<PeerSession>& s, std::vector<CutStream> cut) {
            onStreamsCut(s, std::move(cut));
        };
        // A stream opened again on a new link claims its held failure, so a file that is being
        // sent again is not also reported as failed. The callback asks on every open, hence the
        // cheap size test first.
        cb.onStreamOpen = [this](const NodeID& peer, const StreamMeta& meta) {
            bool claimed = false;
            {
                std::lock_guard lock(mu_);
                claimed = held_.size() > 0 && held_.claim(peer, meta);
            }
            if (claimed)
                debugLog("bus: ", shortId(peer), ": ", meta.Name, " sent again on the new link");
        };
    }
    cb.keepModTimes = cfg_.KeepModTimes;
    cb.keepModes = cfg_.KeepModes;
    return cb;
}

// Takes one connection from handshake to running session, on the thread of its set-up. The caller
// ends the ticket afterwards, so the set-up counts as pending until the session has been admitted
// or dropped.
void Bus::handshakeAndAdmit(std::unique_ptr<TlsConn> conn, bool outbound, const SetupTable::Ticket& ticket)
{
    LinkSetupHooks hooks;
    // The ticket's fields are written under mu_ because setups_ is read under it by other threads.
    hooks.onStarted = [&] {
        std::lock_guard lock(mu_);
        ticket->started = true;
    };
    hooks.onNamed = [&](const NodeID& peer) {
        {
            std::lock_guard lock(mu_);
            ticket->peer = peer;
        }
        // Once the peer is known, this set-up can count as a rival or as a coming replacement, so
        // waiters look again.
        linkCv_.notify_all();
    };
    auto link = setUpLink(
        std::move(conn), id_->ID,
        [this] {
            return HelloPayload { alias(), cfg_.Model, cfg_.Platform, Port() };
        },
        ticket->token, hooks);
    if (!link) {
        debugLog("bus: link set-up (", outbound ? "dialled" : "accepted", "): ", link.error().message());
        return;
    }
    const NodeID peer = link->peer;
    // The announced listening port is remembered, as the source port of an accepted connection
    // cannot be dialled. Zero or less means there is nothing to remember.
    if (link->hello.ListenPort > 0) {
        if (radar_)
            radar_->rememberEndpoint(link->ip, static_cast<int>(link->hello.ListenPort));
        if (cfg_.OnEndpointSeen && !link->ip.empty())
            cfg_.OnEndpointSeen(joinHostPort(link->ip, link->hello.ListenPort));
    }
    auto session = newPeerSession(peer, std::move(link->hello), std::move(link->ip), std::move(link->conn), outbound,
        callbacksFor(), sessionEnv { limits_, writers_, committers_, folders_, {} });

    Admission admission;
    {
        std::unique_lock lock(mu_);
        // Of two links between the same pair, the one dialled by the node with the smaller NodeID
        // survives. When that one is still being set up, this one waits for it rather than come
        // up for a moment and carry work into a link about to be closed.
        if (outbound != (id_->ID < peer)) {
            const CancelToken limit = ticket->token.withTimeout(kRivalWait);
            // mu_ is free during the wait, so the table may change; admitLocked therefore judges
            // everything afresh afterwards. The result of the wait does not matter: if the rival
            // failed or took longer than 1 s, this link can still be admitted despite its
            // direction.
            limit.wait(linkCv_, lock, [&] { return closed_ || !setups_.rivalPending(ticket); });
        }
        admission = admitLocked(session, outbound);
    }
    linkCv_.notify_all();
    if (!admission.admitted) {
        session->Close();
        return;
    }
    // Closed only now that mu_ is released and the new session holds the place in the table.
    if (admission.old)
        admission.old->Close();
    // Texts that went out on the link just replaced may never have been read there: the
    // receiver's repeat window drops a second copy.
    if (admission.predecessor)
        for (const auto& text : admission.predecessor->recentTexts(session_limits::kRecentTextWindow))
            (void)session->queueClipText(text);
    // Only an admitted session gets threads. The repeated texts were queued before this, so they
    // are waiting when it starts to send.
    session->start(threads_);
    debugLog("bus: admitted ", shortId(peer), " (", session->hello().Alias, ") ", outbound ? "dialled" : "accepted");
    emitPeers();
}

// Decides and changes the table in one step; the caller holds mu_. Closing sessions and sending
// texts again are left to the caller through the returned Admission, since they must happen
// without the lock.
Bus::Admission Bus::admitLocked(const std::shared_ptr<PeerSession>& session, bool outbound)
{
    Admission out;
    if (closed_)
        return out;
    const NodeID& peer = session->id();
    // Sessions of the same peer are left out, so a peer can replace its own link even when its
    // host is at the limit. With 8 other identities from one address, a ninth is refused.
    size_t fromHost = 0;
    for (const auto& [id, s] : sessions_)
        if (id != peer && s->ip() == session->ip())
            ++fromHost;
    if (fromHost >= kMaxSessionsPerHost) {
        debugLog("bus: ", shortId(peer), ": too many sessions from ", session->ip());
        return out;
    }
    auto it = sessions_.find(peer);
    if (it != sessions_.end()) {
        // Say node 1 and node 2 dial each other. On node 1 the accepted link has outbound false
        // while 1 < 2 is true, so it loses; on node 2 the dialled link has outbound true while 2 <
        // 1 is false, so it loses as well. Both keep the link node 1 dialled. If the present
        // session has been silent for over 5 s, the new link wins whatever its direction.
        if (it->second->SinceLastRecv() <= kAliveForTieBreak && outbound != (id_->ID < peer)) {
            debugLog("bus: ", shortId(peer), ": duplicate link loses the tie-break");
            return out;
        }
        out.old = std::move(it->second);
        it->second = session;
        // Set in the same hold of mu_ as the table change, so replacementOf does not see the old
        // session gone without its successor.
        out.old->setReplacement(session);
        out.predecessor = out.old;
    } else {
        sessions_.emplace(peer, session);
        // A link the peer dropped for this one while it was being set up.
        if (auto o = orphans_.find(peer); o != orphans_.end()) {
            o->second->setReplacement(session);
            out.predecessor = std::move(o->second);
            orphans_.erase(o);
        }
    }
    out.admitted = true;
    return out;
}

void Bus::onSessionClosed(const std::shared_ptr<PeerSession>& s)
{
    bool roam = false;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(s->id());
        // Compares the session and not just the id: when a replaced link closes late, its
        // successor under the same id must stay in the table.
        if (it == sessions_.end() || it->second != s)
            return; // replaced, suspended or stopped
        sessions_.erase(it);
        // Kept in the same step as the removal, so a sender waiting in replacementOf sees the
        // session either in the table or as an orphan, with no gap in which it would give up.
        if (setups_.pendingFor(s->id(), s->ip()))
            orphans_[s->id()] = s;
        roam = radar_ && !closed_;
    }
    linkCv_.notify_all();
    emitPeers();
    if (roam) {
        threads_.spawn([this] {
            // The short delay gives way at once to Stop, in which case no search begins.
            if (ctx_.sleepFor(kRoamDelay))
                RoamNow();
        });
    }
}

// Splits the cut streams into those reported now and those held for kResendGrace. A stream is held
// only if a successor exists or is being set up and held_ takes it; the others are reported after
// mu_ is released, so the callback may call back into the Bus.
void Bus::onStreamsCut(const std::shared_ptr<PeerSession>& s, std::vector<CutStream> cut)
{
    const PeerInfo from = s->info();
    std::vector<CutStream> now;
    bool startReporter = false;
    {
        std::lock_guard lock(mu_);
        const bool mayComeAgain = !closed_ && (s->replacement() || setups_.pendingFor(s->id(), s->ip()));
        const auto due = steady_clock::now() + kResendGrace;
        for (auto& c : cut)
            if (!mayComeAgain || !held_.hold(from, c, due))
                now.push_back(std::move(c));
        // reportingHeld_ keeps this to one reporter thread, however many sessions are cut at once.
        if (held_.size() > 0 && !reportingHeld_)
            startReporter = reportingHeld_ = true;
    }
    for (const auto& c : now)
        cfg_.OnInboundFailed(from, c.Failure);
    if (startReporter)
        threads_.spawn([this] { reportHeldFailures(); });
}

void Bus::reportHeldFailures()
{
    std::unique_lock lock(mu_);
    for (;;) {
        // Once the Bus is closed nothing can be sent again, so everything held is reported without
        // waiting for its time.
        auto due = closed_ ? held_.takeAll() : held_.takeDue(steady_clock::now());
        if (!due.empty()) {
            lock.unlock();
            for (const auto& h : due)
                cfg_.OnInboundFailed(h.From, h.Cut.Failure);
            lock.lock();
            // Starts over, because more may have been held, claimed or come due while mu_ was
            // released for the callbacks.
            continue;
        }
        const auto next = held_.nextDue();
        if (!next) {
            // Cleared in the same hold of mu_ that found nothing held, so a stream held later sees
            // the flag down and starts a new reporter.
            reportingHeld_ = false;
            return;
        }
        // Only Stop cuts this wait short. Streams held meanwhile need no earlier wake-up, since
        // each gets the same grace from a later start.
        linkCv_.wait_until(lock, *next, [&] { return closed_; });
    }
}

std::shared_ptr<PeerSession> Bus::replacementOf(const std::shared_ptr<PeerSession>& s, const CancelToken& token)
{
    // One limit for the whole search: following several replacements in a row still takes 5 s at
    // most. Cancelling the caller's token or stopping the Bus ends it sooner.
    const CancelToken limit = token.linkedWith(ctx_).withTimeout(kReplacementWait);
    std::unique_lock lock(mu_);
    std::shared_ptr<PeerSession> current = s;
    for (;;) {
        // Undecided while the session is still on its way out of the table, or while it is an
        // orphan whose replacement is being set up.
        auto decided = [&] {
            if (closed_ || current->replacement())
                return true;
            auto inTable = sessions_.find(current->id());
            if (inTable != sessions_.end() && inTable->second == current)
                return false;
            auto o = orphans_.find(current->id());
            return o == orphans_.end() || o->second != current || !setups_.pendingFor(current->id(), current->ip());
        };
        // After a timeout or a cancel the code below simply looks once more, and a missing
        // successor yields null.
        limit.wait(linkCv_, lock, decided);
        auto next = current->replacement();
        if (!next || closed_)
            return nullptr;
        if (!next->isClosed())
            return next;
        // If A was replaced by B and B has closed as well, the search goes on from B and may
        // return C.
        current = std::move(next); // the replacement went too: follow it
    }
}

Status Bus::sendWithResends(std::shared_ptr<PeerSession>& s, const CancelToken& token,
    const std::function<Status(PeerSession&)>& send, const std::function<bool()>& progressed)
{
    Status st = send(*s);
    // Only a closed connection leads to another attempt; other errors, such as a refusal by the
    // peer, go straight back. Without progress there are at most three sends: the first and two
    // resends.
    for (int resends = 0; !st && st.error().is(ErrorKind::ClosedConnection) && !token.done(); ++resends) {
        // An attempt that got further restores the full allowance, so a long batch can outlast
        // many link changes as long as it advances between them.
        if (progressed && progressed())
            resends = 0;
        if (resends >= kMaxResends)
            break;
        // When no successor comes, the loop ends and the caller gets the error of the last
        // attempt.
        auto next = replacementOf(s, token);
        if (!next)
            break;
        debugLog("bus: ", shortId(s->id()), ": link replaced; sending again on the new one");
        s = std::move(next);
        st = send(*s);
    }
    return st;
}

} // namespace zelvipipe
