// The commands (command_table.cpp lists them). Each runs on the main thread with a started signal
// watch and returns the process's exit status.
#pragma once

#include "cli_node.h"
#include "cli_options.h"
#include "event_printer.h"
#include "identity_lease.h"
#include "peer_target.h"
#include "signal_watch.h"

#include <functional>
#include <memory>

namespace zelvi::cli {

struct CommandContext {
    const CliOptions& opts;
    EventPrinter& out;
    SignalWatch& signals;
    const Wakeup& wakeup;
    CliNode& node;
    std::unique_ptr<IdentityLease> identity; // set by startNode
};

int runDaemon(CommandContext& ctx);
int runSend(CommandContext& ctx);
int runText(CommandContext& ctx);
int runPeers(CommandContext& ctx);
int runDoctor(CommandContext& ctx);

// Shared by the commands (command_support.cpp).

// Loads the identity and starts the node with the command line's settings; the receive folder
// and auto-accept only for the daemon. On failure the error has been printed: returns the exit
// status to end with.
std::optional<int> startNode(CommandContext& ctx);

struct WaitOutcome {
    enum Kind { Ready, TimedOut, Interrupted } kind { TimedOut };
    int signal { 0 };
};

// What a wait makes of the peers of the moment: done, or not yet, with when to look again even
// if nothing changes.
struct Readiness {
    bool ready { false };
    std::optional<std::chrono::steady_clock::time_point> recheck;
};
using ReadyTest
    = std::function<Readiness(const std::vector<zelvipipe::PeerInfo>&, std::chrono::steady_clock::time_point now)>;

// Waits until `ready` says so for the current peers, the deadline passes or a signal comes;
// redials --connect endpoints on the way.
WaitOutcome waitForPeers(CommandContext& ctx, std::chrono::steady_clock::time_point deadline, const ReadyTest& ready);

// Waits until the send or text targets are known: the candidates (the peers at the --connect
// endpoints, else all peers) have settled, and --to names exactly one of them. On anything else
// (time-out, ambiguous --to, unreachable endpoints, signal) the reason has been printed and
// *exitCode is set.
std::optional<Target> waitForTarget(CommandContext& ctx, int* exitCode);

// Stops the node after a signal and gives the exit status for it. `cancel` runs first.
int stopForSignal(CommandContext& ctx, int signal, const std::function<void()>& cancel = {});

// Runs `work` on a thread of its own until it returns or a stop signal comes. On a signal,
// `cancel` runs, the node stops (which wakes the work) and the exit status for the signal is
// returned; otherwise nothing. Either way the work has ended when this returns.
std::optional<int> runUntilSignal(CommandContext& ctx, const std::function<void()>& work,
                                  const std::function<void()>& cancel);

// The user-facing text of a send failure.
std::string describeSendError(const zelvipipe::Error& e);

// "2.5 s", "10 s".
std::string secondsText(std::chrono::milliseconds d);

} // namespace zelvi::cli
