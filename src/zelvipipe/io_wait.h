// Waiting for a socket to become ready, bounded by an I/O deadline, a cancellation token and an
// optional extra wake-up descriptor (the close signal of a connection).
#pragma once

#include "cancel.h"
#include "errors.h"

#include <chrono>

namespace zelvipipe {

using SteadyTime = std::chrono::steady_clock::time_point;
inline constexpr SteadyTime kNoDeadline = SteadyTime::max();

// Polls fd for `events` (POLLIN, POLLOUT). Results: success when ready (or in error state, which
// the next call on the socket reports); errIOTimeout() when ioDeadline passes; the token's error;
// errClosed() when closeFd becomes readable.
Status waitIO(int fd, short events, SteadyTime ioDeadline, const CancelToken& token, int closeFd = -1);

// Signals an eventfd (used as a close signal); harmless when repeated.
void signalEventFd(int efd);

} // namespace zelvipipe
