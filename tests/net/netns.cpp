#include "netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelvi::nettest {

namespace {

std::string joined(const std::vector<std::string>& argv)
{
    std::string s;
    for (const auto& a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Forks and execs argv with stdout (and stderr when mergeStderr) on a new pipe; the read end
// is returned through *outFd. Without mergeStderr, a non-empty stderrPath receives stderr.
// With a non-empty netnsPath the child enters that network namespace before it execs.
pid_t startProcess(const std::vector<std::string>& argv, int* outFd, bool mergeStderr,
    const std::string& stderrPath = {}, const std::string& netnsPath = {})
{
    int nsFd = -1;
    if (!netnsPath.empty()) {
        nsFd = ::open(netnsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return -1;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    int errFd = -1;
    if (!mergeStderr && !stderrPath.empty()) {
        errFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errFd < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return -1;
        }
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::dup2(fds[1], STDOUT_FILENO);
        if (mergeStderr)
            ::dup2(fds[1], STDERR_FILENO);
        else if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (errFd >= 0)
        ::close(errFd);
    if (nsFd >= 0)
        ::close(nsFd);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    *outFd = fds[0];
    return pid;
}

std::atomic<int> labCounter { 0 };

// The bridge's end of host i's veth pair. Appended rather than written as `"v" + std::to_string(i)`:
// GCC 12 inlines that operator+ (an insert at the front) into a memcpy it then flags with a bogus
// -Wrestrict at -O2 and above.
std::string bridgePort(int i)
{
    std::string port = "v";
    port += std::to_string(i);
    return port;
}

// A failed test inside a test; a line on stderr in programs that use the lab without running
// tests (the benchmarks).
void labFailure(const std::string& what)
{
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << what;
    else
        std::fprintf(stderr, "netns lab: %s\n", what.c_str());
}

// `ip netns add` for a name of this process. A namespace of that name already there was left by
// an earlier process of the same id that ended without removing its lab (killed, or crashed):
// nothing can be using it, so it is removed first instead of failing the test.
std::vector<std::string> addNamespace(const std::string& name)
{
    if (::access(("/run/netns/" + name).c_str(), F_OK) == 0)
        runCommand({ "ip", "netns", "del", name });
    return { "ip", "netns", "add", name };
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv)
{
    CommandResult r;
    int out = -1;
    pid_t pid = startProcess(argv, &out, true);
    if (pid < 0) {
        r.output = std::string("cannot start ") + argv.at(0) + ": " + std::strerror(errno);
        return r;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n > 0)
            r.output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

ChildProcess::~ChildProcess()
{
    terminate();
    if (out_ >= 0)
        ::close(out_);
}

std::optional<std::string> ChildProcess::readLine(Deadline deadline)
{
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            lines_.push_back(line);
            return line;
        }
        if (out_ < 0)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p { out_, POLLIN, 0 };
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

void ChildProcess::reaped(int status)
{
    reaped_ = true;
    if (WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode_ = 128 + WTERMSIG(status);
}

void ChildProcess::terminate()
{
    if (reaped_ || pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (waitExit(after(std::chrono::seconds(1))))
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    reaped(status);
}

void ChildProcess::sendSignal(int sig)
{
    if (!reaped_ && pid_ > 0)
        ::kill(pid_, sig);
}

std::optional<int> ChildProcess::waitExit(Deadline deadline)
{
    if (pid_ <= 0)
        return std::nullopt;
    for (;;) {
        if (reaped_)
            return exitCode_;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped(status);
            continue;
        }
        if (r < 0 && errno != EINTR) {
            reaped_ = true; // not our child any more; nothing left to wait for
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::unique_ptr<ChildProcess> spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& opts)
{
    int out = -1;
    pid_t pid = startProcess(argv, &out, false, opts.stderrPath);
    if (pid < 0)
        labFailure("cannot start " + joined(argv));
    return std::make_unique<ChildProcess>(pid, out);
}

std::string NetnsLab::unavailableReason()
{
    if (::geteuid() != 0)
        return "network namespace tests need root (ip netns); skipped";
    const std::string probe = "zpt" + std::to_string(::getpid()) + "-probe";
    auto add = runCommand(addNamespace(probe));
    if (!add.ok())
        return "`ip netns add` does not work here (" + add.output + "); skipped";
    runCommand({ "ip", "netns", "del", probe });
    return {};
}

std::unique_ptr<NetnsLab> NetnsLab::create(int hosts, std::string* error)
{
    std::unique_ptr<NetnsLab> lab(new NetnsLab());
    const std::string prefix = "zpt" + std::to_string(::getpid()) + "-" + std::to_string(labCounter++);
    auto step = [&](const std::vector<std::string>& argv) {
        auto r = runCommand(argv);
        if (!r.ok() && error->empty())
            *error = joined(argv) + ": " + r.output;
        return r.ok();
    };
    error->clear();
    const std::string br = prefix + "-br";
    if (!step(addNamespace(br)))
        return nullptr;
    lab->bridgeNs_ = br;
    bool ok = step({ "ip", "-n", br, "link", "set", "lo", "up" }) &&
        // Without snooping the bridge floods multicast to every port, as a plain switch does.
        step({ "ip", "-n", br, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0" })
        && step({ "ip", "-n", br, "link", "set", "br0", "up" });
    for (int i = 1; ok && i <= hosts; ++i) {
        const std::string h = prefix + "-h" + std::to_string(i);
        const std::string port = bridgePort(i);
        if (!step(addNamespace(h))) {
            ok = false;
            break;
        }
        lab->hostNs_.push_back(h);
        ok = step({ "ip", "-n", h, "link", "set", "lo", "up" })
            && step({ "ip", "-n", br, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", h })
            && step({ "ip", "-n", br, "link", "set", port, "master", "br0" })
            && step({ "ip", "-n", br, "link", "set", port, "up" })
            && step({ "ip", "-n", h, "addr", "add", lab->ip(i) + "/24", "dev", "eth0" })
            && step({ "ip", "-n", h, "link", "set", "eth0", "up" }) &&
            // Gives the limited broadcast and the default multicast interface a way out.
            step({ "ip", "-n", h, "route", "add", "default", "dev", "eth0" });
    }
    if (!ok)
        return nullptr; // the destructor removes what was made
    // A veth end reports its carrier a moment after both ends are up (the kernel batches such
    // events, by up to a second under load); until then everything sent on it is dropped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 1; i <= hosts; ++i) {
        auto up = [&] {
            auto h = runCommand({ "ip", "-n", lab->hostNs_[i - 1], "-o", "link", "show", "eth0" });
            auto p = runCommand({ "ip", "-n", br, "-o", "link", "show", bridgePort(i) });
            return h.output.find("LOWER_UP") != std::string::npos && p.output.find("LOWER_UP") != std::string::npos;
        };
        while (!up()) {
            if (std::chrono::steady_clock::now() > until) {
                *error = "links of host " + std::to_string(i) + " did not come up";
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return lab;
}

NetnsLab::~NetnsLab()
{
    removeAll();
}

void NetnsLab::removeAll()
{
    for (auto& c : children_)
        c->terminate();
    children_.clear();
    for (const auto& h : hostNs_)
        runCommand({ "ip", "netns", "del", h });
    hostNs_.clear();
    if (!bridgeNs_.empty())
        runCommand({ "ip", "netns", "del", bridgeNs_ });
    bridgeNs_.clear();
}

CommandResult NetnsLab::run(int host, const std::vector<std::string>& argv) const
{
    std::vector<std::string> full { "ip", "netns", "exec", ns(host) };
    full.insert(full.end(), argv.begin(), argv.end());
    return runCommand(full);
}

void NetnsLab::mustRun(int host, const std::vector<std::string>& argv) const
{
    auto r = run(host, argv);
    if (!r.ok())
        labFailure("in host " + std::to_string(host) + ": " + joined(argv) + " failed: " + r.output);
}

ChildProcess& NetnsLab::spawn(int host, const std::vector<std::string>& argv, const SpawnOptions& opts)
{
    int out = -1;
    // The child enters the host's namespace itself and execs the program, so the pid is the
    // program's own and no `ip netns exec` start-up lies between fork and program.
    pid_t pid = startProcess(argv, &out, false, opts.stderrPath, "/var/run/netns/" + ns(host));
    if (pid < 0)
        labFailure("cannot start " + joined(argv) + " in host " + std::to_string(host));
    children_.push_back(std::make_unique<ChildProcess>(pid, out));
    return *children_.back();
}

NetnsLab::Inside NetnsLab::enter(int host) const
{
    int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/var/run/netns/" + ns(host)).c_str(), O_RDONLY | O_CLOEXEC);
    if (original < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        labFailure("cannot enter host " + std::to_string(host) + ": " + std::strerror(errno));
        if (original >= 0)
            ::close(original);
        original = -1;
    }
    if (target >= 0)
        ::close(target);
    return Inside(original);
}

NetnsLab::Inside::~Inside()
{
    if (original_ < 0)
        return;
    if (::setns(original_, CLONE_NEWNET) != 0)
        labFailure(std::string("cannot return to the original network namespace: ") + std::strerror(errno));
    ::close(original_);
}

} // namespace zelvi::nettest
