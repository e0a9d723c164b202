/*
 * Binds a system tray icon and its menu to the application's state. The constructor labels the
 * menu and draws the icon before showing it; afterwards signals from the application and its
 * environment trigger redraw() or relabel(), while clicks leave as this object's own signals. Both
 * update methods read the current state afresh, so neither depends on which signal called it.
 */
#include "ui/tray_item.h"

#include "locales/messages.h"
#include "ui/tray_icon.h"
#include "zelvipipe/debug_log.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace zelvi {

namespace {

QString text(const ZelviApp& app, PlainKey key)
{
    return QString::fromStdString(textFor(app.scope(), key));
}

} // namespace

// The application is kept by reference and read whenever the menu opens, so it must outlive this
// object.
TrayItem::TrayItem(ZelviApp& app, QObject* parent)
    : QObject(parent)
    , app_(app)
    , menu_(std::make_unique<QMenu>())
    , icon_(std::make_unique<QSystemTrayIcon>())
{
    // Entries are added to the menu once and only relabelled: some trays lose a menu that is
    // rebuilt while they show it.
    openWindow_ = menu_->addAction(QString());
    // The menu owns its actions; the pointers kept here only let relabel() reach them.
    openWindow_->setObjectName("tray-open-window");
    openFolder_ = menu_->addAction(QString());
    openFolder_->setObjectName("tray-open-folder");
    menu_->addSeparator();
    quit_ = menu_->addAction(QString());
    quit_->setObjectName("tray-quit");
    relabel();
    connect(openWindow_, &QAction::triggered, this, &TrayItem::openWindowChosen);
    connect(openFolder_, &QAction::triggered, this, &TrayItem::openFolderChosen);
    // Queued: the tray's menu is still handling its click when the program starts to leave.
    connect(quit_, &QAction::triggered, this, &TrayItem::quitChosen, Qt::QueuedConnection);
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayItem::relabel);
    icon_->setContextMenu(menu_.get());

    redraw();
    connect(&app, &ZelviApp::peersChanged, this, &TrayItem::redraw);
    connect(app.shell().env, &shell::Environment::systemDarkChanged, this, &TrayItem::redraw);
    connect(app.shell().env, &shell::Environment::preferredLanguageChanged, this, &TrayItem::relabel);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as Context and DoubleClick, emit nothing.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            emit panelRequested();
    });
    icon_->show();
    zelvipipe::debugLog("ui: tray item shown; a tray is ", trayAvailable() ? "there" : "missing");
}

// Defined here because unique_ptr needs the complete QMenu and QSystemTrayIcon to delete them, and
// the header only declares their names.
TrayItem::~TrayItem() = default;

bool TrayItem::trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QRect TrayItem::geometry() const
{
    return icon_->geometry();
}

void TrayItem::redraw()
{
    const bool peers = !app_.peers().empty();
    const bool dark = app_.shell().env->systemDark();
    // An empty optional equals no pair, so the constructor's call draws. Later, going from 2 peers
    // to 3 leaves the pair the same and returns without rendering.
    if (drawn_ == std::pair { peers, dark })
        return;
    drawn_ = std::pair { peers, dark };
    icon_->setIcon(renderTrayIcon(dark, peers));
    zelvipipe::debugLog("ui: tray icon ", peers ? "green" : "orange");
}

void TrayItem::relabel()
{
    openWindow_->setText(text(app_, PlainKey::openWindowMenu));
    openFolder_->setText(text(app_, PlainKey::openFolderMenu));
    quit_->setText(text(app_, PlainKey::quitMenu));
    icon_->setToolTip(text(app_, PlainKey::appName));
}

} // namespace zelvi
