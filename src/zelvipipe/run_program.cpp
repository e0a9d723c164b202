/*
 * Starts a program with posix_spawn, collects its two output streams through pipes and turns its
 * end into a ProgramResult. runProgram resolves the path with findProgram, spawns, then polls both
 * pipes until they reach end of file or a reason to kill comes up. The kill flag carries that
 * decision into reap, which either waits for a natural exit or sends SIGKILL. Once the spawn has
 * succeeded, each path goes through reap, and one deadline covers both reading and waiting.
 */
#include "run_program.h"

#include "text.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelvipipe {

namespace {

std::string findProgram(const std::string& name)
{
    // A name with a slash is taken as a path and never searched for. An empty result means not
    // found, which runProgram reports as ENOENT.
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = concat(path ? path : "", ":/usr/sbin:/sbin");
    size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. With PATH unset the string
    // begins with a colon, and that empty entry is skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/')
            continue; // relative PATH entries would depend on where the doctor was started
        const std::string candidate = concat(dir, "/", name);
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Ties the actions to a scope, so that an early return frees them too.
struct SpawnFileActions {
    posix_spawn_file_actions_t a;
    SpawnFileActions() { posix_spawn_file_actions_init(&a); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&a); }
};

// The caller may block signals for a signal-watching thread; the program gets a clean mask and
// default handlers, as if started from a shell.
struct SpawnAttributes {
    posix_spawnattr_t a;
    SpawnAttributes()
    {
        posix_spawnattr_init(&a);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&a, &none);
        posix_spawnattr_setsigdefault(&a, &all);
        // Without these flags posix_spawn ignores the mask and the default set stored above.
        posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&a); }
};

// Reaps the program, killing it when it has not ended by the deadline.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline, const CancelToken& token, bool kill)
{
    int status = 0;
    if (!kill) {
        for (;;) {
            // With WNOHANG, 0 means still running, so the loop looks again every 2 ms until the
            // deadline or the token ends it.
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return status;
            if (r < 0 && errno != EINTR)
                return -1;
            if (std::chrono::steady_clock::now() >= deadline || token.done())
                break;
            ::usleep(2000);
        }
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie. Its
    // status is dropped: -1 tells the caller there is no exit code.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return -1;
}

} // namespace

Result<ProgramResult> runProgram(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit, size_t maxOutput, const CancelToken& token)
{
    if (argv.empty())
        return fail("zelvipipe: run: no program");
    const std::string path = findProgram(argv[0]);
    if (path.empty())
        return fail(Error::fromErrno(concat("zelvipipe: run ", argv[0]), ENOENT));

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
    // below lack the flag and stay open there.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return fail(Error::fromErrno("zelvipipe: run: pipe", errno));
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return fail(Error::fromErrno("zelvipipe: run: pipe", errno));
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    SpawnFileActions actions;
    SpawnAttributes attributes;
    posix_spawn_file_actions_addopen(&actions.a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.a, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.a, errWrite.get(), STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is used and not errno.
    if (int rc = ::posix_spawn(&pid, path.c_str(), &actions.a, &attributes.a, args.data(), environ); rc != 0)
        return fail(Error::fromErrno(concat("zelvipipe: run ", path), rc));
    // The parent must drop its write ends, or the reads below would never see end of file.
    outWrite.reset();
    errWrite.reset();

    ProgramResult r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool kill = false;
    while (outRead.valid() || errRead.valid()) {
        if (token.done()) {
            kill = true;
            break;
        }
        // Rounding up turns 0.4 ms left into 1, so a remainder is not mistaken for an expired
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(deadline, token.deadline()) - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.TimedOut = !token.done();
            kill = true;
            break;
        }
        // poll skips negative descriptors, so a closed pipe can keep its slot. The third entry
        // only wakes the poll; the token is tested at the top of the loop.
        pollfd fds[3] = { { outRead.get(), POLLIN, 0 }, { errRead.get(), POLLIN, 0 }, { token.wakeFd(), POLLIN, 0 } };
        if (::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) {
            kill = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, since a closed write end may show as POLLHUP without
            // POLLIN; read then returns 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[8192];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                (i == 0 ? outRead : errRead).reset();
                continue;
            }
            std::string& sink = i == 0 ? r.Out : r.Err;
            sink.append(buf, static_cast<size_t>(n));
            // Both streams share the limit: with maxOutput 10000, 8000 bytes in Out and 2500 in
            // Err end the run. What was read is kept.
            if (r.Out.size() + r.Err.size() > maxOutput)
                r.Truncated = kill = true;
        }
        if (kill)
            break;
    }
    // A program that closed its output may still be running: it gets what is left of its time.
    const int status = reap(pid, deadline, token, kill);
    if (status >= 0 && WIFEXITED(status))
        r.ExitCode = WEXITSTATUS(status);
    else if (!kill && status < 0)
        r.TimedOut = true;
    return r;
}

} // namespace zelvipipe
