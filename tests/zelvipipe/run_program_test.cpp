// Running system tools for the doctor: output, exit status, a missing program, the time limit
// and the output limit.
#include "zelvipipe/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace zelvipipe;
using namespace std::chrono_literals;

TEST(RunProgram, CapturesOutputAndExitStatusWithoutAShell)
{
    auto r = runProgram({ "sh", "-c", "echo out; echo err >&2; exit 3" }, 10s, 1 << 20, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExitCode, 3);
    EXPECT_EQ(r->Out, "out\n");
    EXPECT_EQ(r->Err, "err\n");
    EXPECT_FALSE(r->TimedOut);

    // Arguments reach the program as they are: nothing is expanded.
    auto args = runProgram({ "echo", "$HOME", "a;b", "*" }, 10s, 1 << 20, {});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->Out, "$HOME a;b *\n");
    EXPECT_EQ(args->ExitCode, 0);
}

TEST(RunProgram, MissingProgramIsAnErrorOfItsOwn)
{
    auto r = runProgram({ "zelvi-no-such-program" }, 1s, 1024, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sysErrno(), ENOENT);
    EXPECT_FALSE(runProgram({}, 1s, 1024, {}));
}

TEST(RunProgram, KilledAtTheTimeLimitOrTheOutputLimitOrOnCancel)
{
    const auto start = std::chrono::steady_clock::now();
    auto slow = runProgram({ "sleep", "30" }, 200ms, 1024, {});
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->TimedOut);
    EXPECT_EQ(slow->ExitCode, -1);
    // A program that closes its output but lives on is killed at the limit too.
    auto detached = runProgram({ "sh", "-c", "exec >&- 2>&-; exec sleep 30" }, 200ms, 1024, {});
    ASSERT_TRUE(detached);
    EXPECT_TRUE(detached->TimedOut);

    auto chatty = runProgram({ "yes" }, 10s, 4096, {});
    ASSERT_TRUE(chatty);
    EXPECT_TRUE(chatty->Truncated);
    EXPECT_EQ(chatty->ExitCode, -1);

    CancelToken token = CancelToken().child();
    token.cancel();
    auto canceled = runProgram({ "sleep", "30" }, 10s, 1024, token);
    ASSERT_TRUE(canceled);
    EXPECT_EQ(canceled->ExitCode, -1);
    EXPECT_FALSE(canceled->TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}
