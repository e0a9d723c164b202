import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Zelvi

// The one screen, shown in the main window, the tray panel (compact) and on phones: the banners,
// the top bar, the hero, the composer and the feed top to bottom, the settings sheet over them and
// the toasts at the bottom. Files dropped anywhere on it are sent, and the primary modifier with V
// pastes and sends.
Rectangle {
    id: surface

    objectName: "zelvi-root"

    property bool compact: false
    readonly property uiMetrics metrics: Metrics.metricsFor(!Platform.desktop || Platform.touchInput, compact)
    // Files are being dragged over the surface.
    property bool dragHover: false

    color: Theme.background

    readonly property QtObject hostWindow: Window.window
    onHostWindowChanged: if (hostWindow) Qt.callLater(sheet.sync)

    Binding {
        target: Theme
        property: "dark"
        value: App.dark
    }

    // Inside the composer the field takes its own paste first.
    Shortcut {
        sequence: "Ctrl+V"
        enabled: !App.settingsOpen
        onActivated: App.manualPushClipboard()
    }

    DropArea {
        anchors.fill: parent
        // A feed row dragged out of this window is not a file to send back.
        onEntered: (drag) => {
            if (drag.source) {
                drag.accepted = false
                return
            }
            surface.dragHover = true
        }
        onExited: surface.dragHover = false
        onDropped: (drop) => {
            surface.dragHover = false
            App.dropURIsAndSend(drop.urls.map(u => u.toString()), false)
            drop.acceptProposedAction()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: surface.metrics.pad
        spacing: 12

        Banner {
            objectName: "banner-local-net"
            Layout.fillWidth: true
            visible: App.localNetDenied
            metrics: surface.metrics
            text: Texts.permLocalNetDenied
            onAction: App.openPermissionSettings("local-network")
        }
        Banner {
            objectName: "banner-notif"
            Layout.fillWidth: true
            visible: !App.localNetDenied && Platform.os === "android" && App.prefs.keepRunning && App.notifDenied
            metrics: surface.metrics
            text: Texts.permNotifDenied
            onAction: App.openPermissionSettings("notifications")
        }
        TopBar {
            Layout.fillWidth: true
            metrics: surface.metrics
        }
        PausedBanner {
            Layout.fillWidth: true
            visible: !App.prefs.autoAccept
            metrics: surface.metrics
        }
        Hero {
            Layout.fillWidth: true
            metrics: surface.metrics
            dragHover: surface.dragHover
        }
        QuickComposer {
            Layout.fillWidth: true
            Layout.bottomMargin: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0
            metrics: surface.metrics
        }
        RecentFeed {
            Layout.fillWidth: true
            Layout.fillHeight: true
            metrics: surface.metrics
        }
    }

    ToastHost {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: surface.metrics.pad
        width: Math.min(parent.width - 2 * surface.metrics.pad, 360)
        metrics: surface.metrics
    }

    SettingsSheet {
        id: sheet
        metrics: surface.metrics
    }
}
