/*
 * Sends files and texts to peers while watching which session the bus lists for each target.
 * Before a first send, a very new session is given time to settle; after a lost link, the helpers
 * look for a session other than the one that failed. Files are resent when the send itself reports
 * a closed connection, whereas texts are pushed first and their sessions compared afterwards. The
 * helpers keep no state between calls, and their waits end early when the cancel token fires.
 */
#include "link_retry.h"

#include "zelvipipe/debug_log.h"

#include <thread>

namespace zelvi::cli {

using zelvipipe::NodeID;
using zelvipipe::PeerSession;
using SessionPtr = std::shared_ptr<PeerSession>;
using namespace std::chrono;

namespace {

SessionPtr sessionOf(zelvipipe::Bus& bus, const NodeID& id)
{
    auto s = bus.targetSessions(id);
    return s.empty() ? nullptr : s.front();
}

// The target's session once it is another than `old` (which may be null), waiting up to `limit`.
SessionPtr awaitSession(zelvipipe::Bus& bus, const NodeID& id, const SessionPtr& old, steady_clock::duration limit,
                        const zelvipipe::CancelToken& token)
{
    const auto end = steady_clock::now() + limit;
    for (;;) {
        auto s = sessionOf(bus, id);
        // Until the bus drops it, the failed session may still be listed, so both the same pointer
        // and a closed session count as not yet replaced.
        if (s && s != old && !s->isClosed())
            return s;
        // Polls every 10 ms; running out of time and being cancelled both give null.
        if (steady_clock::now() >= end || !token.sleepFor(milliseconds(10)))
            return nullptr;
    }
}

bool young(const SessionPtr& s) { return system_clock::now() - s->info().Connected < kYoungLink; }

// The target's session once it has lived kSettle (or the one that replaced it meanwhile).
SessionPtr settledSession(zelvipipe::Bus& bus, const NodeID& id, const zelvipipe::CancelToken& token)
{
    // A link 120 ms old is slept on for the remaining 180 ms and returned if it is still the
    // listed one. If another took its place, that one's age is measured afresh, for at most
    // kMaxResends rounds.
    for (int i = 0; i < kMaxResends; ++i) {
        auto s = sessionOf(bus, id);
        if (!s)
            return nullptr;
        const auto age = system_clock::now() - s->info().Connected;
        if (age >= kSettle)
            return s;
        // On cancellation the session is returned as it is; the send that follows gets the same
        // token.
        if (!token.sleepFor(kSettle - age))
            return s;
        if (sessionOf(bus, id) == s)
            return s;
    }
    return sessionOf(bus, id);
}

// The session to send on now: the current one, or, when the peer's link is just being replaced,
// the replacement.
SessionPtr currentSession(zelvipipe::Bus& bus, const NodeID& id, const SessionPtr& failed,
                          const zelvipipe::CancelToken& token)
{
    auto now = sessionOf(bus, id);
    if (now && now != failed && !now->isClosed())
        return now;
    // With `failed` null there is no link to judge, so this goes on to wait up to kRelinkGrace for
    // a first one.
    if (failed && !young(failed))
        return nullptr; // an established link that went away: the peer is gone
    return awaitSession(bus, id, failed, kRelinkGrace, token);
}

} // namespace

zelvipipe::Status sendBatch(zelvipipe::Bus& bus, const zelvipipe::CancelToken& token,
                            const std::vector<zelvipipe::OutgoingFile>& files, const std::vector<NodeID>& targets,
                            const BatchProgress& progress)
{
    std::int64_t perTarget = 0;
    for (const auto& f : files)
        perTarget += f.Size;
    // Files of 10 and 30 bytes to two targets make a total of 80. The second file to the second
    // target starts at 50, so its progress is reported as 50 + sent.
    const std::int64_t total = perTarget * static_cast<std::int64_t>(targets.size());
    std::int64_t done = 0;

    for (const auto& target : targets) {
        for (const auto& f : files) {
            // Fixed for all attempts at this file, so bytes from a failed attempt are not added to
            // those of the next.
            const std::int64_t before = done;
            auto perFile = [&](std::int64_t sent, std::int64_t) {
                if (progress)
                    progress(before + sent, total);
            };
            SessionPtr session = settledSession(bus, target, token);
            if (!session)
                session = currentSession(bus, target, nullptr, token);
            for (int attempt = 0;; ++attempt) {
                auto st = bus.SendFiles(token, { f }, perFile, target);
                if (st)
                    break;
                // Only a closed connection is worth another try, and only with a known session to
                // tell the replacement from. Attempts count from 0, so a file is sent at most four
                // times: once, then kMaxResends resends.
                if (!st.error().is(zelvipipe::ErrorKind::ClosedConnection) || token.done() || attempt >= kMaxResends
                    || !session)
                    return st;
                SessionPtr next = currentSession(bus, target, session, token);
                if (!next)
                    return st;
                zelvipipe::debugLog("send: ", f.Name, ": the link to ", target.Hex().substr(0, 8),
                                    " was replaced; sending again");
                // The next failure must be compared with this link, not with the first one.
                session = std::move(next);
            }
            done = before + f.Size;
        }
    }
    return {};
}

zelvipipe::Status pushText(zelvipipe::Bus& bus, const zelvipipe::CancelToken& token, const std::string& text,
                           const std::vector<NodeID>& targets)
{
    struct Pushed {
        NodeID target;
        SessionPtr session;
    };
    std::vector<Pushed> pushed;
    // Starts as success and takes only the first failure, so later targets are still served.
    zelvipipe::Status first;
    // The first push goes on the settled link; a later one on the link that replaced `p.session`.
    auto push = [&](Pushed& p, bool again) {
        if (again)
            p.session = currentSession(bus, p.target, p.session, token);
        else if (!(p.session = settledSession(bus, p.target, token)))
            p.session = currentSession(bus, p.target, nullptr, token);
        // Runs even when no session was found; the bus then decides the status.
        return bus.PushClipText(token, text, false, p.target);
    };
    for (const auto& t : targets) {
        Pushed p { t, nullptr };
        auto st = push(p, false);
        if (!st) {
            if (first)
                first = st;
            continue;
        }
        pushed.push_back(std::move(p));
    }
    // A text has no acknowledgement: what can be checked is that its link stayed.
    for (int round = 0; round < kMaxResends && !pushed.empty(); ++round) {
        if (!token.sleepFor(kTextLinger))
            break;
        std::vector<Pushed> again;
        for (auto& p : pushed) {
            auto now = sessionOf(bus, p.target);
            // The same open session after the wait counts as delivered, and the target leaves the
            // list.
            if (now == p.session && p.session && !p.session->isClosed())
                continue;
            zelvipipe::debugLog("text: the link to ", p.target.Hex().substr(0, 8), " was replaced; pushing again");
            if (auto st = push(p, true); !st) {
                if (first)
                    first = st;
                continue;
            }
            again.push_back(std::move(p));
        }
        pushed = std::move(again);
    }
    return first;
}

} // namespace zelvi::cli
