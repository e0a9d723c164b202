/*
 * Feeds stop signals and cross-thread wake-ups into a single poll through two descriptors. install
 * has to come first, since threads inherit the signal mask of the thread that starts them.
 * waitForEvent tells which source fired; after Signal the caller reads it with take, or the next
 * wait returns at once.
 */
#include "signal_watch.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zelvi::cli {

using zelvipipe::Error;
using zelvipipe::fail;
using zelvipipe::UniqueFd;

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

zelvipipe::Result<SignalWatch> SignalWatch::install()
{
    // Writes to a closed pipe or socket fail with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set = stopSignals();
    // Blocked before the signalfd exists, so a signal arriving in between stays pending and is
    // read later. The call returns its error instead of setting errno.
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
        return fail(Error::fromErrno("block signals", rc));
    UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd.valid())
        return fail(Error::fromErrno("signalfd", errno));
    return SignalWatch(std::move(fd));
}

int SignalWatch::take()
{
    signalfd_siginfo info {};
    ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

void SignalWatch::unblock()
{
    sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

zelvipipe::Result<Wakeup> Wakeup::create()
{
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.valid())
        return fail(Error::fromErrno("eventfd", errno));
    return Wakeup(std::move(fd));
}

void Wakeup::notify() const
{
    // The eventfd adds up what is written, so several notifications before a drain make one
    // wake-up.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void Wakeup::drain() const
{
    std::uint64_t v = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_.get(), &v, sizeof v);
}

Woken waitForEvent(const SignalWatch& signals, const Wakeup& wakeup, std::chrono::milliseconds limit)
{
    pollfd fds[2] = { { signals.fd(), POLLIN, 0 }, { wakeup.fd(), POLLIN, 0 } };
    // The cap of 2^30 ms, about 12 days, keeps the value within an int; a longer limit ends early
    // as Timeout.
    const int timeout = limit.count() < 0 ? -1 : static_cast<int>(std::min<long long>(limit.count(), 1 << 30));
    int rc = ::poll(fds, 2, timeout);
    if (rc < 0 && errno == EINTR)
        return Woken::Timeout;
    if (rc <= 0)
        return Woken::Timeout;
    // A signal goes first, and a wake-up pending beside it is not drained, so the next wait still
    // reports it.
    if (fds[0].revents & POLLIN)
        return Woken::Signal;
    wakeup.drain();
    return Woken::Wakeup;
}

} // namespace zelvi::cli
