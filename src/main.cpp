// zelvi: the desktop program. The application core on the Linux shell with its main window; it
// links with the other devices, keeps the preferences and the feed, and ends cleanly through the
// shell's leave hooks on Ctrl-C, SIGTERM or when its window is closed.
#include "app/background_hooks.h"
#include "app/zelvi_app.h"
#include "shell/linux/linux_shell.h"
#include "ui/icon_provider.h"
#include "ui/qml_types.h"
#include "ui/ui_font.h"
#include "zelvipipe/debug_log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QUrl>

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
    QElapsedTimer sinceStart;
    sinceStart.start();
    const int signalFd = blockStopSignals();
    // Widgets for the tray item and its menu.
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("zelvi");
    QApplication::setApplicationDisplayName("Zelvi");
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Zelvi/artwork/mark.svg")));
    zelvi::applyUiFont();
    // The views draw every control from the theme; the native style would add its own frames.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));

    zelvi::shell::LinuxShell shell;
    zelvi::registerBackgroundHooks(*shell.shell().device);
    auto app = std::make_unique<zelvi::ZelviApp>(shell.shell());
    zelvi::AppForeign::instance = app.get();

    bool leaving = false;
    const auto leave = [&] {
        if (leaving)
            return;
        leaving = true;
        // A second Ctrl-C while leaving ends the process at once.
        unblockStopSignals();
        shell.environment().leave(kLeaveGrace, [] { QCoreApplication::quit(); });
    };

    auto engine = std::make_unique<QQmlApplicationEngine>();
    zelvi::installIconProvider(*engine);
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreationFailed, &qapp, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine->load(QUrl(QStringLiteral("qrc:/Zelvi/MainWindow.qml")));
    if (auto* window
        = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine->rootObjects().first())) {
        // The start-up time a person sees, for the benchmarks and ZELVI_DEBUG.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, &sinceStart] {
            QObject::disconnect(*once);
            zelvipipe::debugLog("ui: first frame after ", sinceStart.elapsed(), " ms");
        });
        window->show();
    }
    // Until the tray item keeps the program reachable, closing the window ends it.
    QObject::connect(&qapp, &QGuiApplication::lastWindowClosed, &qapp, leave);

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
    engine.reset(); // the views go before the state they show
    zelvi::AppForeign::instance = nullptr;
    app.reset(); // stops the link and joins every thread before the shell goes
    if (signalFd >= 0)
        ::close(signalFd);
    return rc;
}
