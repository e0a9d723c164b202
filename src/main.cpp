// zelvi: the desktop program. The application core on the Linux shell, present on the desktop
// with a tray item, a panel, a global hot key and a main window; it links with the other devices,
// keeps the preferences and the feed, and ends cleanly through the shell's leave hooks on the tray
// menu's quit entry, Ctrl-C or SIGTERM. One runs per session: a later start hands its files (or
// the wish to see the window) to the running one and ends.
#include "app/background_hooks.h"
#include "app/zelvi_app.h"
#include "locales/messages.h"
#include "program_args.h"
#include "shell/linux/desktop_hot_key.h"
#include "shell/linux/linux_shell.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/tray_host_watch.h"
#include "ui/app_root.h"
#include "ui/ui_font.h"
#include "zelvipipe/debug_log.h"
#include "zelvipipe/open_file_limit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

#ifndef ZELVI_VERSION
#define ZELVI_VERSION "0"
#endif

namespace {

// How long the leave hooks may take before the process ends anyway.
constexpr std::chrono::seconds kLeaveGrace { 5 };
// How long the tray item waits for a tray to turn up.
constexpr std::chrono::seconds kTrayPatience { 60 };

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
    QElapsedTimer sinceStart;
    sinceStart.start();
    const auto args = zelvi::parseProgramArgs(argc, argv, zelvi::shell::kAtLoginFlag);
    if (!args.error.empty()) {
        std::fprintf(stderr, "zelvi: %s\n%s", args.error.c_str(), zelvi::kProgramUsage);
        return 2;
    }
    if (args.version) {
        std::printf("zelvi %s\n", ZELVI_VERSION);
        return 0;
    }
    if (args.help) {
        std::fputs(zelvi::kProgramUsage, stdout);
        return 0;
    }

    // Before anything else: a later start only hands its request over and ends.
    const std::string instanceDir = zelvi::shell::defaultInstanceDir();
    std::string instanceError;
    auto instance = zelvi::shell::SingleInstance::acquire(instanceDir, &instanceError);
    if (!instance && instanceError.empty()) {
        const zelvi::shell::InstanceRequest request { !args.files.empty(), args.files, args.atLogin };
        const std::string error = zelvi::shell::SingleInstance::handOver(instanceDir, request);
        if (error.empty())
            return 0;
        std::fprintf(stderr, "zelvi: %s\n", error.c_str());
        return 1;
    }

    zelvipipe::RaiseOpenFileLimit();
    const int signalFd = blockStopSignals();
    // Widgets for the tray item and its menu.
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("zelvi");
    QApplication::setApplicationDisplayName("Zelvi");
    QApplication::setApplicationVersion(ZELVI_VERSION);
    // Lets Wayland compositors match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZELVI_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Zelvi/artwork/mark.svg")));
    zelvi::applyUiFont();
    // The views draw every control from the theme; the native style would add its own frames.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    if (!instance)
        zelvipipe::debugLog("instance: ", instanceError, "; running without the single-instance check");

    zelvi::shell::LinuxShell shell;
    zelvi::registerBackgroundHooks(*shell.shell().device);
    auto app = std::make_unique<zelvi::ZelviApp>(shell.shell());

    bool leaving = false;
    const auto leave = [&] {
        if (leaving)
            return;
        leaving = true;
        // A second Ctrl-C while leaving ends the process at once.
        unblockStopSignals();
        shell.environment().leave(kLeaveGrace, [] { QCoreApplication::quit(); });
    };

    auto hotKey = zelvi::shell::makeDesktopHotKey(shell.sessionBus(), zelvi::App::kHotKey,
        QString::fromStdString(zelvi::textFor(app->scope(), zelvi::PlainKey::appName)));

    // At login the desktop's panel may come after the program; the tray item waits for it, but
    // not for ever: a desktop that never gets one still gets an item for the day it does.
    zelvi::shell::TrayHostWatch trayHost(shell.sessionBus());
    auto root = std::make_unique<zelvi::App>(*app,
        zelvi::AppRootOptions { .launchedAtLogin = shell.environment().launchedAtLogin(),
            .trayHostPresent = trayHost.found(),
            .hotKey = hotKey.get(),
            .quit = leave });
    QObject::connect(&trayHost, &zelvi::shell::TrayHostWatch::appeared, root.get(), &zelvi::App::makeTrayItem);
    if (!trayHost.found())
        QTimer::singleShot(kTrayPatience, root.get(), [&trayHost, &root] {
            trayHost.stop();
            root->makeTrayItem();
        });
    // The start-up time a person sees, for the benchmarks and ZELVI_DEBUG.
    const auto logFirstFrame = [&sinceStart](QQuickWindow* window) {
        // Frames swapped before the first queued call has run are queued too: only one is told.
        auto once = std::make_shared<QMetaObject::Connection>();
        auto told = std::make_shared<bool>(false);
        *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, told, &sinceStart] {
            QObject::disconnect(*once);
            if (std::exchange(*told, true))
                return;
            zelvipipe::debugLog("ui: first frame after ", sinceStart.elapsed(), " ms");
        });
    };
    if (root->mainWindow())
        logFirstFrame(root->mainWindow());

    if (instance) {
        if (const std::string error = instance->listen(); !error.empty())
            zelvipipe::debugLog("instance: ", error);
        QObject::connect(instance.get(), &zelvi::shell::SingleInstance::requested, root.get(),
            [&root](const zelvi::shell::InstanceRequest& request) {
                if (request.atLogin)
                    return;
                if (request.openFiles)
                    root->openFiles(request.files);
                else
                    root->reopen();
            });
    }
    // Files the program was started with go as those handed over later do, once a peer is there.
    root->openFilesOnceLinked(args.files, std::chrono::seconds(15));

    std::unique_ptr<QSocketNotifier> onSignal;
    if (signalFd >= 0) {
        onSignal = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(onSignal.get(), &QSocketNotifier::activated, [&] {
            signalfd_siginfo info {};
            while (::read(signalFd, &info, sizeof info) == sizeof info) { }
            onSignal->setEnabled(false);
            leave();
        });
    }

    const int rc = QApplication::exec();
    onSignal.reset();
    root.reset(); // the views go before the state they show
    hotKey.reset();
    app.reset(); // stops the link and joins every thread before the shell goes
    instance.reset(); // a later start from here on is a first one
    if (signalFd >= 0)
        ::close(signalFd);
    return rc;
}
