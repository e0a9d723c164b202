// Running a local program without a shell: its arguments go to it as they are, its output is
// read up to a limit, and it is killed when its time is up or the token is done. For the
// doctor's look at system tools (the packet filter), never for anything a peer sends.
#pragma once

#include "cancel.h"
#include "errors.h"

#include <chrono>
#include <string>
#include <vector>

namespace zelvipipe {

struct ProgramResult {
    int ExitCode { -1 }; // -1 when it did not exit by itself (killed, or ended by a signal)
    bool TimedOut { false };
    bool Truncated { false }; // more output than the limit; the program was killed
    std::string Out;
    std::string Err;
};

// argv[0] is looked up in PATH and then in /usr/sbin and /sbin, where system tools live but
// which a user's PATH often lacks. Fails when it is nowhere (the error's errno is ENOENT) or
// cannot be started; a program that runs and fails is a result with its exit code.
Result<ProgramResult> runProgram(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit, size_t maxOutput, const CancelToken& token);

} // namespace zelvipipe
