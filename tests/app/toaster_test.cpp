// The toast queue: capped, timed on the shell's clock, a well-behaved model.
#include "app/toaster.h"
#include "shell/fake/fake_shell.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace zelvi;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> titles(const Toaster& t)
{
    std::vector<std::string> out;
    for (const auto& x : t.toasts())
        out.push_back(x.Title);
    return out;
}

TEST(Toaster, KeepsTheNewestFourAndLetsEachExpireByItsType)
{
    shell::ManualTimers clock;
    Toaster toaster(clock);
    QAbstractItemModelTester tester(&toaster, QAbstractItemModelTester::FailureReportingMode::Fatal);

    toaster.show(ToastType::Error, "e1");
    toaster.show(ToastType::Info, "i1", "details");
    clock.advance(1s);
    toaster.show(ToastType::Success, "s1");
    toaster.show(ToastType::Warning, "w1");
    toaster.show(ToastType::Info, "i2"); // the fifth pushes out the oldest
    EXPECT_EQ(titles(toaster), (std::vector<std::string> { "i1", "s1", "w1", "i2" }));

    clock.advance(3s); // 4 s after i1
    EXPECT_EQ(titles(toaster), (std::vector<std::string> { "s1", "w1", "i2" }));
    clock.advance(1s); // 4 s after s1 and i2; w1 lives 6 s
    EXPECT_EQ(titles(toaster), (std::vector<std::string> { "w1" }));
    clock.advance(2s);
    EXPECT_TRUE(toaster.toasts().empty());

    // The expiry of a toast that was dismissed or pushed out touches nobody else.
    auto id = toaster.show(ToastType::Info, "x");
    toaster.dismiss(id);
    toaster.show(ToastType::Info, "y");
    clock.advance(3999ms);
    EXPECT_EQ(titles(toaster), std::vector<std::string> { "y" });
    EXPECT_EQ(toaster.data(toaster.index(0), Toaster::TypeRole).toString(), "info");
}

} // namespace
