// The tray item: the icon that renderTrayIcon draws (redrawn when the peers or the system
// appearance change), the tooltip "Zelvi" and the menu with its four entries. Through
// QSystemTrayIcon: a StatusNotifierItem with its menu on D-Bus where the session has a watcher,
// an XEmbed icon where the desktop has only that. A primary click asks for the panel.
#pragma once

#include "app/zelvi_app.h"

#include <QObject>
#include <QRect>

#include <memory>
#include <optional>
#include <utility>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zelvi {

class TrayItem final : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(ZelviApp& app, QObject* parent = nullptr);
    ~TrayItem() override;

    // Whether any tray shows items right now; without one the main window is the way back.
    static bool trayAvailable();
    // Where the tray shows the item; invalid where the tray does not tell (D-Bus trays).
    QRect geometry() const;

signals:
    void panelRequested();
    void openWindowChosen();
    void openFolderChosen();
    void quitChosen();

private:
    void redraw();
    // The labels in the current language; run each time the menu is about to show as well.
    void relabel();

    ZelviApp& app_;
    // The menu outlives the icon that shows it.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* openWindow_ { nullptr };
    QAction* openFolder_ { nullptr };
    QAction* quit_ { nullptr };
    // What the icon shows (peers present, dark appearance); redrawn only when that changes.
    std::optional<std::pair<bool, bool>> drawn_;
};

} // namespace zelvi
