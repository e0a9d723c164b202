// What the commands share: starting the node from the command line, waiting for peers and
// targets, stopping on a signal, and the wording of send failures.
#include "commands.h"

#include "discovery_settle.h"
#include "exit_codes.h"
#include "host_defaults.h"
#include "receive_folder.h"

#include "zelvipipe/stale_parts.h"
#include "zelvipipe/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zelvi::cli {

using zelvipipe::concat;
using Clock = std::chrono::steady_clock;

std::string secondsText(std::chrono::milliseconds d)
{
    // The buffer outlasts the conversion because the return copies it into a string. A remainder
    // of 0 picks the integer form: 10000 ms gives "10 s", while 2500 ms leaves 500 and gives "2.5
    // s".
    char buf[32];
    if (d.count() % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(d.count() / 1000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

namespace {

// The NodeIDs of --allow and --allow-file; on failure the reason has been printed.
std::optional<std::set<zelvipipe::NodeID>> allowedPeers(CommandContext& ctx)
{
    // A set, so a NodeID given both on the command line and in the file counts once, also in the
    // number that startNode prints.
    std::set<zelvipipe::NodeID> ids(ctx.opts.allow.begin(), ctx.opts.allow.end());
    if (const auto& file = ctx.opts.allowFile) {
        std::ifstream in(*file, std::ios::binary);
        if (!in.is_open()) {
            ctx.out.error(concat("cannot read the allow file ", *file, ": ", std::strerror(errno)));
            return std::nullopt;
        }
        std::stringstream text;
        text << in.rdbuf();
        auto listed = parseAllowList(text.str());
        if (!listed) {
            ctx.out.error(concat("allow file ", *file, ": ", listed.error().message()));
            return std::nullopt;
        }
        ids.insert(listed->begin(), listed->end());
        // Tested only when a file was named: without --allow-file an empty set is a valid result,
        // and startNode then announces no restriction. NodeIDs from --allow count here too, so an
        // empty file beside one --allow passes.
        if (ids.empty()) {
            ctx.out.error(concat("allow file ", *file, " names no NodeID: every peer would be refused"));
            return std::nullopt;
        }
    }
    return ids;
}

} // namespace

std::optional<int> startNode(CommandContext& ctx)
{
    const CliOptions& o = ctx.opts;
    const bool daemon = o.command == Command::Daemon;
    const EnvLookup env = processEnv();

    // The note can be filled although the lease succeeds, so it is printed separately from the
    // error path.
    std::string note;
    const auto dir = o.identityDir ? o.identityDir : defaultIdentityDir(env);
    auto lease = IdentityLease::acquire(dir, !daemon, &note);
    if (!lease) {
        ctx.out.error(lease.error().message());
        return kExitFailure;
    }
    if (!note.empty())
        ctx.out.note(note);
    // The context keeps the lease, so it outlives this function and lasts while the command runs.
    // The settings below read the identity from it, so this move has to come first.
    ctx.identity = std::move(*lease);

    NodeSettings s;
    s.identity = ctx.identity->identity();
    s.alias = o.alias ? *o.alias : defaultAlias(machineHostName());
    s.discovery = !o.noDiscovery;
    s.listen = o.listen;
    // The node gets numeric addresses instead of names. One host that does not resolve ends the
    // start before the node runs, even if the others resolved.
    for (const auto& e : o.connect) {
        auto host = resolveHost(e.host);
        if (!host) {
            ctx.out.error(concat("--connect ", endpointText(e), ": ", host.error().message()));
            return kExitFailure;
        }
        s.connect.push_back(Endpoint { *host, e.port });
    }
    // For the one-shot commands this block is skipped, so accept, receiveDir, allow and the two
    // flags at its end keep the defaults of NodeSettings.
    if (daemon) {
        s.accept = !o.noAccept;
        auto folder = o.receiveDir ? o.receiveDir : defaultReceiveDir(env);
        if (!folder) {
            ctx.out.error("no receive folder: HOME is not set; pass --receive-dir");
            return kExitFailure;
        }
        // If the absolute path cannot be formed, the path is used as given, but still normalised.
        // From /home/u, "in/../recv" becomes "/home/u/recv"; this is done on the text alone,
        // without following symbolic links.
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(*folder, ec);
        s.receiveDir = (ec ? std::filesystem::path(*folder) : abs).lexically_normal().string();
        // With --no-accept the folder is neither prepared nor cleaned, so nothing on disk changes.
        // The cleaning has to stay ahead of node.start below: once the node runs, a part file may
        // belong to a transfer in progress.
        if (s.accept) {
            if (auto st = prepareReceiveFolder(s.receiveDir); !st) {
                ctx.out.error(concat("cannot use the receive folder ", s.receiveDir, ": ", st.error().message()));
                return kExitFailure;
            }
            if (int removed = zelvipipe::RemoveStalePartFiles(s.receiveDir); removed > 0)
                ctx.out.note(concat("removed ", removed, removed == 1 ? " part file" : " part files",
                                    " that interrupted transfers left in ", s.receiveDir));
        }
        auto allowed = allowedPeers(ctx);
        if (!allowed)
            return kExitFailure;
        s.allow = std::move(*allowed);
        if (!s.allow.empty())
            ctx.out.note(concat("accepting files, images and texts only from ", static_cast<long long>(s.allow.size()),
                                s.allow.size() == 1 ? " allowed NodeID" : " allowed NodeIDs"));
        s.keepAttributes = true;
        s.sayPortFallback = true;
    }
    // The settings are moved away here, so nothing may read them afterwards.
    if (auto st = ctx.node.start(std::move(s)); !st) {
        ctx.out.error(concat("cannot start the node: ", st.error().message()));
        return kExitFailure;
    }
    return std::nullopt;
}

// Each round tests the peers, then the deadline, then sleeps until something can have changed. The
// wake-up itself decides nothing: after an event or a time-out the loop simply tests again.
WaitOutcome waitForPeers(CommandContext& ctx, Clock::time_point deadline, const ReadyTest& ready)
{
    auto nextRedial = Clock::now() + kRedialEvery;
    for (;;) {
        // Asked before the deadline is checked, so even a deadline that has already passed gets
        // one look at the peers.
        const auto verdict = ready(ctx.node.peers(), Clock::now());
        if (verdict.ready)
            return { WaitOutcome::Ready, 0 };
        const auto now = Clock::now();
        if (now >= deadline)
            return { WaitOutcome::TimedOut, 0 };
        if (now >= nextRedial) {
            ctx.node.redial();
            nextRedial = now + kRedialEvery;
        }
        // Sleeps to the earliest of three moments: with the deadline in 10 s, the redial in 3 s
        // and a recheck in 1 s, the limit is 1 s. A recheck time already past is raised to now,
        // which gives a limit of 0 and not a negative one.
        auto until = std::min(deadline, nextRedial);
        if (verdict.recheck)
            until = std::min(until, std::max(*verdict.recheck, now));
        // Rounded up, so that the loop does not spin through the last millisecond.
        const auto limit = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        // A signal wake-up for which take() gives 0 is no reason to stop, so the loop goes on.
        if (waitForEvent(ctx.signals, ctx.wakeup, limit) == Woken::Signal) {
            if (int sig = ctx.signals.take(); sig != 0)
                return { WaitOutcome::Interrupted, sig };
        }
    }
}

// Runs in three steps: wait for enough settled candidates, report why there are too few, then let
// chooseTarget apply --to. Each path that returns nothing sets *exitCode first; on success it is
// left untouched.
std::optional<Target> waitForTarget(CommandContext& ctx, int* exitCode)
{
    const CliOptions& o = ctx.opts;
    const size_t minPeers = static_cast<size_t>(o.minPeers.value_or(1));
    const std::vector<Endpoint>& endpoints = ctx.node.connectEndpoints();
    const auto start = Clock::now();
    DiscoverySettle settle(start);
    // Declared outside the test because the test overwrites it on every call: after the wait it
    // holds the candidates last seen, which the time-out path and chooseTarget use.
    std::vector<zelvipipe::PeerInfo> candidates;
    auto outcome = waitForPeers(ctx, start + o.wait, [&](const std::vector<zelvipipe::PeerInfo>& peers,
                                                         Clock::time_point now) -> Readiness {
        candidates = candidatesAt(peers, endpoints);
        std::vector<zelvipipe::NodeID> ids;
        for (const auto& p : candidates)
            ids.push_back(p.ID);
        // Observed before the count is checked, so that the quiet period runs from a peer's
        // arrival and not from the moment minPeers is reached. Peers arriving at 0.3 s and 0.8 s
        // settle at 1.8 s.
        settle.observe(ids, now);
        if (candidates.size() < minPeers)
            return {};
        // Every named endpoint linked: no other peer can become a candidate.
        const bool allLinked = !endpoints.empty() && std::ranges::all_of(endpoints, [&](const Endpoint& e) {
            return std::ranges::any_of(candidates, [&](const zelvipipe::PeerInfo& p) { return atEndpoint(p, e); });
        });
        if (allLinked || settle.settled(now))
            return { true, std::nullopt };
        // Passing the settling time as the recheck is needed because no event marks the end of a
        // quiet period; without it the wait would sleep on to the next redial or the deadline.
        return { false, settle.settledAt() };
    });
    if (outcome.kind == WaitOutcome::Interrupted) {
        *exitCode = stopForSignal(ctx, outcome.signal);
        return std::nullopt;
    }
    // At the deadline the candidates there are are used, settled or not.
    if (candidates.size() < minPeers) {
        // Only named endpoints of which none linked count as unreachable. With two endpoints,
        // --min-peers 2 and one of them linked, the other branch runs and the exit status is
        // kExitNoPeer.
        if (!endpoints.empty() && candidates.empty()) {
            std::string list;
            for (const auto& e : endpoints)
                list += concat(list.empty() ? "" : ", ", endpointText(e));
            ctx.out.error(concat("cannot reach ", list, " within ", secondsText(o.wait)));
            *exitCode = kExitFailure;
        } else {
            if (o.to)
                ctx.out.error(
                    concat("no peer named '", *o.to, "' or with a NodeID starting so within ", secondsText(o.wait)));
            else if (minPeers > 1)
                ctx.out.error(
                    concat("fewer than ", static_cast<long long>(minPeers), " peers within ", secondsText(o.wait)));
            else
                ctx.out.error(concat("no peer found within ", secondsText(o.wait)));
            *exitCode = kExitNoPeer;
        }
        return std::nullopt;
    }
    TargetChoice choice = chooseTarget(candidates, o.to);
    const auto& ambiguous = choice.ambiguous;
    if (!ambiguous.empty()) {
        std::string list;
        for (const auto& p : ambiguous)
            list += concat(list.empty() ? "" : ", ", p.Alias, " (", p.ID.Hex(), ")");
        ctx.out.error(concat("--to '", o.to.value_or(""), "' matches ", static_cast<long long>(ambiguous.size()),
                             " peers: ", list, "; give a longer NodeID prefix"));
        *exitCode = kExitFailure;
        return std::nullopt;
    }
    // An empty choice is reported here and then returned by the same statement as a found target,
    // so the exit status must be set before falling through.
    if (!choice.target) {
        ctx.out.error(concat("no peer named '", o.to.value_or(""), "' or with a NodeID starting so within ",
                             secondsText(o.wait)));
        *exitCode = kExitNoPeer;
    }
    return choice.target;
}

// An empty `cancel` has to be tested, since calling an empty std::function throws; waitForTarget
// passes none. The cancel comes ahead of node.stop(), so the work learns of the cancelling before
// its node goes away.
int stopForSignal(CommandContext& ctx, int signal, const std::function<void()>& cancel)
{
    if (cancel)
        cancel();
    ctx.signals.unblock();
    ctx.node.stop();
    return kExitSignalBase + signal;
}

std::optional<int> runUntilSignal(CommandContext& ctx, const std::function<void()>& work,
                                  const std::function<void()>& cancel)
{
    // The flag is set before the notify. The other way round, the main thread could wake, still
    // read false and go back to sleep with no further notify to come.
    std::atomic<bool> finished { false };
    std::thread worker([&] {
        work();
        finished.store(true);
        ctx.wakeup.notify();
    });
    int signal = 0;
    // Work that has finished wins over a signal not yet taken: the loop ends, `signal` stays 0 and
    // the caller goes on normally. Once a signal was taken, its status is returned even if the
    // work finishes meanwhile.
    while (!finished.load()) {
        if (waitForEvent(ctx.signals, ctx.wakeup, std::chrono::milliseconds(-1)) == Woken::Signal)
            if ((signal = ctx.signals.take()) != 0)
                break;
    }
    std::optional<int> code;
    if (signal != 0)
        code = stopForSignal(ctx, signal, cancel);
    // Joined after the stop, because cancelling and stopping the node are what end the work early.
    // The join also lets callers read the variables that `work` filled by reference, and must
    // happen before those go out of scope.
    worker.join();
    return code;
}

std::string describeSendError(const zelvipipe::Error& e)
{
    // Canceled is the one case that drops the error's own message; the next two put it in
    // parentheses, and other kinds return it unchanged.
    if (e.is(zelvipipe::ErrorKind::Canceled))
        return "canceled";
    if (e.is(zelvipipe::ErrorKind::ClosedConnection))
        return concat("the link to the peer was lost before it confirmed the transfer (", e.message(), ")");
    if (e.is(zelvipipe::ErrorKind::DeadlineExceeded))
        return concat("timed out (", e.message(), ")");
    return e.message();
}

} // namespace zelvi::cli
