#include "ui/app_root.h"

#include "ui/hot_key_status.h"
#include "ui/icon_provider.h"
#include "ui/panel_placement.h"
#include "ui/qml_types.h"
#include "ui/tray_item.h"
#include "zelvipipe/debug_log.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <utility>

namespace zelvi {

namespace {

const QUrl kPanelView(QStringLiteral("qrc:/Zelvi/Panel.qml"));
const QUrl kMainWindowView(QStringLiteral("qrc:/Zelvi/MainWindow.qml"));

// Wayland places top-level windows itself and tells no client where the pointer is.
bool placesOwnWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

App::App(ZelviApp& app, AppRootOptions options, QObject* parent)
    : QObject(parent)
    , app_(app)
    , options_(std::move(options))
    , hotKeyStatus_(std::make_unique<HotKeyStatus>(options_.hotKey))
    , engine_(std::make_unique<QQmlApplicationEngine>())
{
    AppForeign::expose(*engine_, app_);
    HotKeyStatus::expose(*engine_, *hotKeyStatus_);
    // Windows are closed and made again; the program ends only as the quit policy says.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    installIconProvider(*engine_);

    if (options_.hotKey)
        connect(options_.hotKey, &shell::GlobalHotKey::activated, this, &App::togglePanel);

    // The window first, so that the tray item's set-up does not hold up its first frame. At start
    // it shows as any new window does; the window manager decides on the focus.
    if (options_.launchedAtLogin)
        zelvipipe::debugLog("ui: started at login; no window");
    else
        openWindow(kMainWindowKey, kMainWindowView, false);

    if (options_.trayHostPresent)
        makeTrayItem();
    else
        zelvipipe::debugLog("ui: no tray yet; the tray item waits for one");
}

App::~App()
{
    // The windows go before the engine that made them, and all before the application object.
    for (const auto& w : windows_)
        delete w.data();
    windows_.clear();
    delete panel_;
    tray_.reset();
    engine_.reset();
}

void App::makeTrayItem()
{
    if (tray_)
        return;
    tray_ = std::make_unique<TrayItem>(app_);
    connect(tray_.get(), &TrayItem::panelRequested, this, &App::togglePanel);
    connect(tray_.get(), &TrayItem::openWindowChosen, this, &App::reopen);
    connect(tray_.get(), &TrayItem::openFolderChosen, &app_, &ZelviApp::openReceiveFolder);
    connect(tray_.get(), &TrayItem::quitChosen, this, [this] {
        zelvipipe::debugLog("ui: quit chosen");
        if (options_.quit)
            options_.quit();
    });
}

void App::reopen()
{
    openWindow(kMainWindowKey, kMainWindowView, true);
}

void App::openFiles(const std::vector<std::string>& paths)
{
    if (!paths.empty())
        app_.sendLocalPaths(paths, false, false);
}

void App::openFilesOnceLinked(std::vector<std::string> paths, std::chrono::milliseconds patience)
{
    if (paths.empty())
        return;
    if (!app_.peers().empty()) {
        openFiles(paths);
        return;
    }
    // Whichever comes first, the first peer or the end of patience, sends them (the latter with
    // the usual word that no device is there).
    auto pending = std::make_shared<std::vector<std::string>>(std::move(paths));
    auto linked = std::make_shared<QMetaObject::Connection>();
    const auto send = [this, pending, linked] {
        QObject::disconnect(*linked);
        if (pending->empty())
            return;
        openFiles(std::exchange(*pending, {}));
    };
    *linked = connect(&app_, &ZelviApp::peersChanged, this, [this, send] {
        if (!app_.peers().empty())
            send();
    });
    QTimer::singleShot(patience, this, send);
}

QQuickWindow* App::openWindow(const QString& key, const QUrl& view, bool activate)
{
    if (QQuickWindow* open = windows_.value(key)) {
        open->show();
        open->raise();
        open->requestActivate();
        zelvipipe::debugLog("ui: window ", key.toStdString(), " focused");
        return open;
    }
    QQmlComponent component(engine_.get(), view);
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (!window) {
        zelvipipe::debugLog(
            "ui: cannot make the window ", key.toStdString(), ": ", component.errorString().toStdString());
        return nullptr;
    }
    windows_.insert(key, window);
    // Closing ends the window and its surface; the next opening renders a new one.
    connect(window, &QWindow::visibleChanged, this, [this, key](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, [this, key] { windowClosed(key); });
    });
    window->show();
    window->raise();
    if (activate)
        window->requestActivate();
    zelvipipe::debugLog("ui: window ", key.toStdString(), " opened");
    if (key == kMainWindowKey)
        emit mainWindowOpened(window);
    return window;
}

void App::windowClosed(const QString& key)
{
    QPointer<QQuickWindow> window = windows_.value(key);
    if (window && window->isVisible())
        return; // closing was refused and the window stays
    windows_.remove(key);
    zelvipipe::debugLog("ui: window ", key.toStdString(), " closed");
    if (window)
        window->deleteLater();
    // Asked only once the item exists: the question itself fixes the kind of tray.
    if (key == kMainWindowKey && !(tray_ && TrayItem::trayAvailable())) {
        zelvipipe::debugLog("ui: no tray to come back through; quitting");
        if (options_.quit)
            options_.quit();
    }
}

QQuickWindow* App::panel()
{
    // Made when first asked for, which keeps its surface off the start-up's way to the first
    // frame; from then on it is only hidden and shown and keeps its state.
    if (panel_ || panelFailed_)
        return panel_;
    QQmlComponent component(engine_.get(), kPanelView);
    panel_ = qobject_cast<QQuickWindow*>(component.create());
    if (!panel_) {
        panelFailed_ = true;
        zelvipipe::debugLog("ui: cannot make the panel: ", component.errorString().toStdString());
        return nullptr;
    }
    connect(panel_, &QWindow::activeChanged, this, [this] {
        if (!panel_->isActive() && panel_->isVisible())
            hidePanel(true);
    });
    return panel_;
}

void App::togglePanel()
{
    if (!panel())
        return;
    if (panel_->isVisible()) {
        hidePanel(false);
        return;
    }
    if (sinceFocusLost_.isValid() && sinceFocusLost_.elapsed() < kRefocusGraceMs)
        return;
    showPanel();
}

void App::showPanel()
{
    const QSize size = panel_->size();
    std::optional<QRect> tray;
    if (const QRect g = tray_ ? tray_->geometry() : QRect(); g.isValid())
        tray = g;
    std::optional<QPoint> cursor;
    if (placesOwnWindows())
        cursor = QCursor::pos();
    const QPoint anchor = tray ? tray->center() : cursor.value_or(QPoint());
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && placesOwnWindows())
        panel_->setPosition(panelPosition(size, screen->availableGeometry(), tray, cursor));
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
    zelvipipe::debugLog("ui: panel shown at ", panel_->x(), ",", panel_->y());
}

void App::hidePanel(bool lostFocus)
{
    panel_->hide();
    if (lostFocus)
        sinceFocusLost_.start();
    zelvipipe::debugLog("ui: panel hidden", lostFocus ? " on focus loss" : "");
}

} // namespace zelvi
