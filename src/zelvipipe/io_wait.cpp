/*
 * Waits in a loop around poll, where only readiness of the socket or a failed poll is decided
 * after the call. Close signal, cancellation and deadlines are tested at the top of each round, so
 * any wake-up simply goes round again. When several hold at once, the close signal wins over the
 * token, and the token over the deadlines.
 */
#include "io_wait.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

namespace zelvipipe {

Status waitIO(int fd, short events, SteadyTime ioDeadline, const CancelToken& token, int closeFd)
{
    const SteadyTime tokenDeadline = token.deadline();
    const int tokenFd = token.wakeFd();
    for (;;) {
        if (closeFd >= 0) {
            pollfd c { closeFd, POLLIN, 0 };
            if (::poll(&c, 1, 0) > 0)
                return fail(errClosed());
        }
        if (auto e = token.err())
            return fail(*e);
        const SteadyTime until = std::min(ioDeadline, tokenDeadline);
        const auto now = std::chrono::steady_clock::now();
        // On equal deadlines the I/O time-out is the one reported.
        if (until != kNoDeadline && now >= until)
            return fail(ioDeadline <= tokenDeadline ? errIOTimeout() : errDeadlineExceeded());

        int timeoutMs = -1;
        if (until != kNoDeadline) {
            // Rounded up: 0.4 ms left becomes 1, whereas rounding down to 0 would make poll return
            // at once and the loop spin until the deadline. The cap of 60000 ms keeps the value
            // within int; a longer wait just takes several rounds.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            timeoutMs = static_cast<int>(std::min<long long>(ms, 60'000));
        }
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = { fd, events, 0 };
        if (tokenFd >= 0)
            fds[n++] = { tokenFd, POLLIN, 0 };
        if (closeFd >= 0)
            fds[n++] = { closeFd, POLLIN, 0 };
        int r = ::poll(fds, n, timeoutMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::fromErrno("poll", errno));
        }
        // Any non-zero revents counts, including POLLERR and POLLHUP, which poll reports unasked.
        if (r > 0 && fds[0].revents != 0)
            return {};
        // Otherwise a wake-up or a time-out: the checks at the top decide.
    }
}

void signalEventFd(int efd)
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
}

} // namespace zelvipipe
