// A small lab of hosts for multi-host tests: N network namespaces with addresses 10.77.0.1 to
// 10.77.0.N/24, each with an eth0 on one bridge that lives in a namespace of its own, so the
// host's network is never touched. Commands and long-running programs can be started inside a
// host; the lab tracks the processes it started, ends only those (by process id) and deletes
// every namespace it made when it is destroyed, also after a failed assertion.
//
// Each host also has a default route through eth0. The lab needs root and a working `ip netns`;
// unavailableReason() says why not, for a skip (ZP_NEED_LAB does both in a test body).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvi::nettest {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline after(std::chrono::milliseconds d)
{
    return std::chrono::steady_clock::now() + d;
}

struct CommandResult {
    int exitCode { -1 }; // -1 when the command could not run or did not exit normally
    std::string output; // stdout and stderr together
    bool ok() const { return exitCode == 0; }
};

// Runs argv[0] (looked up in PATH) with the arguments and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv);

struct SpawnOptions {
    // Where the program's stderr goes: a file (created or truncated), else the test's own stderr.
    std::string stderrPath;
};

// A program started by the lab, with its standard output readable line by line.
class ChildProcess {
public:
    ChildProcess(pid_t pid, int stdoutFd)
        : pid_(pid)
        , out_(stdoutFd)
    {
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The next line of output without its newline; nothing at the deadline or at end of output.
    std::optional<std::string> readLine(Deadline deadline);
    // Reads lines until one satisfies pred; that line, or nothing at the deadline.
    template <typename Pred> std::optional<std::string> waitForLine(Deadline deadline, Pred pred)
    {
        while (auto line = readLine(deadline))
            if (pred(*line))
                return line;
        return std::nullopt;
    }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    // Sends SIGTERM to this process (and SIGKILL if it has not ended within a second), reaps
    // it. Repeatable.
    void terminate();
    // Sends one signal, unless the process has been reaped.
    void sendSignal(int sig);
    // Waits for the process to end and reaps it: its exit code, or 128 + the signal that ended
    // it; nothing at the deadline.
    std::optional<int> waitExit(Deadline deadline);
    bool exited() const { return reaped_; }

private:
    void reaped(int status);

    pid_t pid_;
    int out_;
    std::string buffer_;
    std::vector<std::string> lines_;
    bool reaped_ { false };
    int exitCode_ { -1 };
};

// Starts a program on this host (loopback tests) with its stdout readable line by line; the
// returned object ends it at the latest on destruction.
std::unique_ptr<ChildProcess> spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

class NetnsLab {
public:
    // Empty when labs can be made here; otherwise a sentence for GTEST_SKIP.
    static std::string unavailableReason();

    // Makes the hosts. On failure returns nothing and describes the failure in *error; whatever
    // was made is removed again.
    static std::unique_ptr<NetnsLab> create(int hosts, std::string* error);

    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;
    // Ends the processes the lab started and deletes its namespaces.
    ~NetnsLab();

    int hosts() const { return static_cast<int>(hostNs_.size()); }
    // Host numbers run from 1.
    const std::string& ns(int host) const { return hostNs_.at(host - 1); }
    std::string ip(int host) const { return "10.77.0." + std::to_string(host); }

    // Runs a command inside the host and waits for it.
    CommandResult run(int host, const std::vector<std::string>& argv) const;
    // Runs a command inside the host; a failure fails the calling test.
    void mustRun(int host, const std::vector<std::string>& argv) const;
    // Starts a program inside the host (argv[0] looked up in PATH); the lab ends it at the latest
    // on destruction.
    ChildProcess& spawn(int host, const std::vector<std::string>& argv, const SpawnOptions& opts = {});

    // While alive, the calling thread (and every thread it starts) is inside the host's network
    // namespace: sockets it opens and interfaces it lists are the host's.
    class Inside {
    public:
        Inside(Inside&& o) noexcept
            : original_(o.original_)
        {
            o.original_ = -1;
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        ~Inside();

    private:
        friend class NetnsLab;
        explicit Inside(int originalFd)
            : original_(originalFd)
        {
        }
        int original_;
    };
    Inside enter(int host) const;

private:
    NetnsLab() = default;
    void removeAll();

    std::string bridgeNs_;
    std::vector<std::string> hostNs_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

} // namespace zelvi::nettest

// Declares `lab` with `hosts` hosts in a test body, or skips the test where labs cannot be made.
#define ZP_NEED_LAB(lab, hosts)                                                                                        \
    std::unique_ptr<::zelvi::nettest::NetnsLab> lab;                                                                   \
    if (auto why_ = ::zelvi::nettest::NetnsLab::unavailableReason(); !why_.empty())                                    \
        GTEST_SKIP() << why_;                                                                                          \
    {                                                                                                                  \
        std::string err_;                                                                                              \
        lab = ::zelvi::nettest::NetnsLab::create(hosts, &err_);                                                        \
        ASSERT_TRUE(lab) << "cannot build the lab: " << err_;                                                          \
    }
