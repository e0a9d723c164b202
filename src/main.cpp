// zelvi: the desktop program. For now the application core on the Linux shell, without a window:
// it links with the other devices, keeps the preferences and the feed, and ends cleanly on
// Ctrl-C or SIGTERM through the shell's leave hooks.
#include "app/background_hooks.h"
#include "app/zelvi_app.h"
#include "shell/linux/linux_shell.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// How long the leave hooks may take before the process ends anyway.
constexpr std::chrono::seconds kLeaveGrace { 5 };

// SIGINT and SIGTERM are read from a descriptor on the UI thread instead of interrupting some
// thread; blocked before any thread starts, so every thread inherits the mask.
sigset_t stopSignals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    return mask;
}

int blockStopSignals()
{
    const sigset_t mask = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

void unblockStopSignals()
{
    const sigset_t mask = stopSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const int signalFd = blockStopSignals();
    QGuiApplication qapp(argc, argv);
    QGuiApplication::setApplicationName("zelvi");
    QGuiApplication::setApplicationDisplayName("Zelvi");
    QGuiApplication::setQuitOnLastWindowClosed(false);

    zelvi::shell::LinuxShell shell;
    zelvi::registerBackgroundHooks(*shell.shell().device);
    auto app = std::make_unique<zelvi::ZelviApp>(shell.shell());

    std::unique_ptr<QSocketNotifier> onSignal;
    if (signalFd >= 0) {
        onSignal = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(onSignal.get(), &QSocketNotifier::activated, [&] {
            signalfd_siginfo info {};
            while (::read(signalFd, &info, sizeof info) == sizeof info) { }
            onSignal->setEnabled(false);
            // A second Ctrl-C while leaving ends the process at once.
            unblockStopSignals();
            shell.environment().leave(kLeaveGrace, [] { QCoreApplication::quit(); });
        });
    }

    const int rc = QGuiApplication::exec();
    onSignal.reset();
    app.reset(); // stops the link and joins every thread before the shell goes
    if (signalFd >= 0)
        ::close(signalFd);
    return rc;
}
