// What the commands share: starting the node from the command line, waiting for peers and
// targets, stopping on a signal, and the wording of send failures.
#include "commands.h"

#include <atomic>
#include <thread>

#include "exit_codes.h"
#include "host_defaults.h"

#include "zelvipipe/text.h"

#include <cstdio>
#include <filesystem>

namespace zelvi::cli {

using zelvipipe::concat;
using Clock = std::chrono::steady_clock;

std::string secondsText(std::chrono::milliseconds d)
{
    char buf[32];
    if (d.count() % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(d.count() / 1000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

std::optional<int> startNode(CommandContext& ctx)
{
    const CliOptions& o = ctx.opts;
    const bool daemon = o.command == Command::Daemon;
    const EnvLookup env = processEnv();

    std::string note;
    const auto dir = o.identityDir ? o.identityDir : defaultIdentityDir(env);
    auto lease = IdentityLease::acquire(dir, !daemon, &note);
    if (!lease) {
        ctx.out.error(lease.error().message());
        return kExitFailure;
    }
    if (!note.empty())
        ctx.out.note(note);
    ctx.identity = std::move(*lease);

    NodeSettings s;
    s.identity = ctx.identity->identity();
    s.alias = o.alias ? *o.alias : defaultAlias(machineHostName());
    s.discovery = !o.noDiscovery;
    if (o.listen)
        s.listenAddr = endpointText(*o.listen);
    for (const auto& e : o.connect) {
        auto host = resolveHost(e.host);
        if (!host) {
            ctx.out.error(concat("--connect ", endpointText(e), ": ", host.error().message()));
            return kExitFailure;
        }
        s.connect.push_back(Endpoint { *host, e.port });
    }
    if (daemon) {
        s.accept = !o.noAccept;
        auto folder = o.receiveDir ? o.receiveDir : defaultReceiveDir(env);
        if (!folder) {
            ctx.out.error("no receive folder: HOME is not set; pass --receive-dir");
            return kExitFailure;
        }
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(*folder, ec);
        s.receiveDir = (ec ? std::filesystem::path(*folder) : abs).lexically_normal().string();
        if (s.accept) {
            std::filesystem::create_directories(s.receiveDir, ec);
            if (ec || !std::filesystem::is_directory(s.receiveDir, ec)) {
                ctx.out.error(concat("cannot use the receive folder ", s.receiveDir,
                                     ec ? concat(": ", ec.message()) : std::string(": not a folder")));
                return kExitFailure;
            }
        }
    }
    if (auto st = ctx.node.start(std::move(s)); !st) {
        ctx.out.error(concat("cannot start the node: ", st.error().message()));
        return kExitFailure;
    }
    return std::nullopt;
}

WaitOutcome waitForPeers(CommandContext& ctx, Clock::time_point deadline,
                         const std::function<bool(const std::vector<zelvipipe::PeerInfo>&)>& ready)
{
    auto nextRedial = Clock::now() + kRedialEvery;
    for (;;) {
        if (ready(ctx.node.peers()))
            return { WaitOutcome::Ready, 0 };
        const auto now = Clock::now();
        if (now >= deadline)
            return { WaitOutcome::TimedOut, 0 };
        if (now >= nextRedial) {
            ctx.node.redial();
            nextRedial = now + kRedialEvery;
        }
        const auto until = std::min(deadline, nextRedial);
        // Rounded up, so that the loop does not spin through the last millisecond.
        const auto limit = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (waitForEvent(ctx.signals, ctx.wakeup, limit) == Woken::Signal) {
            if (int sig = ctx.signals.take(); sig != 0)
                return { WaitOutcome::Interrupted, sig };
        }
    }
}

std::optional<Target> waitForTarget(CommandContext& ctx, int* exitCode)
{
    const CliOptions& o = ctx.opts;
    const size_t minPeers = static_cast<size_t>(o.minPeers.value_or(1));
    std::optional<Target> found;
    std::vector<zelvipipe::PeerInfo> ambiguous;
    auto outcome = waitForPeers(ctx, Clock::now() + o.wait, [&](const std::vector<zelvipipe::PeerInfo>& peers) {
        if (peers.size() < minPeers)
            return false;
        TargetChoice c = chooseTarget(peers, o.to);
        if (!c.ambiguous.empty()) {
            ambiguous = std::move(c.ambiguous);
            return true;
        }
        found = c.target;
        return found.has_value();
    });
    switch (outcome.kind) {
    case WaitOutcome::Interrupted:
        *exitCode = stopForSignal(ctx, outcome.signal);
        return std::nullopt;
    case WaitOutcome::TimedOut:
        if (o.to)
            ctx.out.error(concat("no peer named '", *o.to, "' or with a NodeID starting so within ", secondsText(o.wait)));
        else if (minPeers > 1)
            ctx.out.error(concat("fewer than ", static_cast<long long>(minPeers), " peers within ", secondsText(o.wait)));
        else
            ctx.out.error(concat("no peer found within ", secondsText(o.wait)));
        *exitCode = kExitNoPeer;
        return std::nullopt;
    case WaitOutcome::Ready:
        break;
    }
    if (!ambiguous.empty()) {
        std::string list;
        for (const auto& p : ambiguous)
            list += concat(list.empty() ? "" : ", ", p.Alias, " (", p.ID.Hex(), ")");
        ctx.out.error(concat("--to '", o.to.value_or(""), "' matches ", static_cast<long long>(ambiguous.size()),
                             " peers: ", list, "; give a longer NodeID prefix"));
        *exitCode = kExitFailure;
        return std::nullopt;
    }
    return found;
}

std::vector<zelvipipe::NodeID> targetIDs(CommandContext& ctx, const Target& target)
{
    if (!target.id.IsZero())
        return { target.id };
    std::vector<zelvipipe::NodeID> ids;
    for (const auto& p : ctx.node.peers())
        ids.push_back(p.ID);
    return ids;
}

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
    std::atomic<bool> finished { false };
    std::thread worker([&] {
        work();
        finished.store(true);
        ctx.wakeup.notify();
    });
    int signal = 0;
    while (!finished.load()) {
        if (waitForEvent(ctx.signals, ctx.wakeup, std::chrono::milliseconds(-1)) == Woken::Signal)
            if ((signal = ctx.signals.take()) != 0)
                break;
    }
    std::optional<int> code;
    if (signal != 0)
        code = stopForSignal(ctx, signal, cancel);
    worker.join();
    return code;
}

std::string describeSendError(const zelvipipe::Error& e)
{
    if (e.is(zelvipipe::ErrorKind::Canceled))
        return "canceled";
    if (e.is(zelvipipe::ErrorKind::ClosedConnection))
        return concat("the link to the peer was lost before it confirmed the transfer (", e.message(), ")");
    if (e.is(zelvipipe::ErrorKind::DeadlineExceeded))
        return concat("timed out (", e.message(), ")");
    return e.message();
}

} // namespace zelvi::cli
