// `App`: the program's presence on the desktop, laid out once the application object exists. The
// tray panel (made once, on first use, then only hidden and shown), the tray item with its menu, the
// global hot key that toggles the panel, the reopen and open-files handlers, and the main window
// (key "main"), which a start by the login item leaves closed.
//
// Quit policy: with a tray, closing the main window leaves the process, the tray item, the link
// and every transfer running; the tray menu's quit entry ends it. Without any tray the main window
// is the only way back to the program, so closing it ends the process instead of leaving it
// unreachable.
#pragma once

#include "app/zelvi_app.h"
#include "shell/hot_key.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QQmlApplicationEngine;

namespace zelvi {

class HotKeyStatus;
class TrayItem;

struct AppRootOptions {
    // The process was started by the login item: no window opens.
    bool launchedAtLogin { false };
    // A tray is there to show the item. Without one yet the item waits for makeTrayItem(): the
    // toolkit picks the kind of tray once, at the first item, and must not pick before the
    // desktop's panel has started.
    bool trayHostPresent { true };
    // The global hot key; none leaves the panel to the tray item.
    shell::GlobalHotKey* hotKey { nullptr };
    // Ends the program (the leave hooks, then the event loop).
    std::function<void()> quit;
};

class App final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kHotKey = "alt+space";
    static constexpr const char* kMainWindowKey = "main";
    // A click on the tray item first takes the focus from an open panel, which hides it; a
    // request this soon after that hide is the same click and leaves the panel hidden.
    static constexpr qint64 kRefocusGraceMs = 300;

    App(ZelviApp& app, AppRootOptions options, QObject* parent = nullptr);
    ~App() override;

    // The reopen handler: opens the main window, or brings it to the front.
    void reopen();
    // The open-files handler: the files go to the current target as if dropped.
    void openFiles(const std::vector<std::string>& paths);
    // The same for files the program was started with: they wait for the first peer to link,
    // up to `patience`, since at start there is none yet.
    void openFilesOnceLinked(std::vector<std::string> paths, std::chrono::milliseconds patience);

    void togglePanel();
    // Makes the tray item, once.
    void makeTrayItem();
    // The panel, made on first use; nothing when it cannot be made.
    QQuickWindow* panel();
    QQuickWindow* mainWindow() const { return windows_.value(kMainWindowKey); }

signals:
    // A main window was made (not when an open one was only focused).
    void mainWindowOpened(QQuickWindow* window);

private:
    // Opens the window of the key with a new surface, or focuses it when it is still open. A new
    // window asks for the focus only with `activate` (the user asked for it).
    QQuickWindow* openWindow(const QString& key, const QUrl& view, bool activate);
    void showPanel();
    void hidePanel(bool lostFocus);
    void windowClosed(const QString& key);

    ZelviApp& app_;
    AppRootOptions options_;
    // What the settings sheet of this root's views tells of the hot key.
    std::unique_ptr<HotKeyStatus> hotKeyStatus_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* panel_ { nullptr };
    bool panelFailed_ { false };
    std::unique_ptr<TrayItem> tray_;
    QHash<QString, QPointer<QQuickWindow>> windows_;
    QElapsedTimer sinceFocusLost_;
};

} // namespace zelvi
