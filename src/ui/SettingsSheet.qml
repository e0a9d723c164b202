import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvi

// The settings, a modal sheet over the surface while App.settingsOpen: a centred card on
// desktops, a bottom sheet that a downward swipe dismisses on touch. Escape, a press outside and
// the close button close it, and every way of closing clears App.settingsOpen. Each switch writes
// its value at once.
Popup {
    id: sheet

    required property uiMetrics metrics
    readonly property real margin: metrics.touch ? 0 : 12
    // How far a swipe has pulled the touch sheet down.
    property real pulled: 0

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 16
    width: parent ? Math.min(parent.width - 2 * margin, 440) : 0
    height: parent ? Math.min(implicitHeight, parent.height - 2 * (metrics.touch ? 24 : margin)) : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (metrics.touch ? parent.height - height + pulled : (parent.height - height) / 2) : 0

    onClosed: {
        pulled = 0
        App.setSettingsOpen(false)
    }

    // Opens or closes the sheet as App.settingsOpen says; the surface calls it again once it is
    // in a window, since a popup opens only there.
    function sync() {
        if (App.settingsOpen)
            open()
        else
            close()
    }

    Connections {
        target: App
        function onSettingsOpenChanged() {
            sheet.sync()
        }
    }

    Overlay.modal: Rectangle {
        color: Theme.scrim
    }

    background: Rectangle {
        color: Theme.surface
        radius: 16
        border.width: sheet.metrics.touch ? 0 : 1
        border.color: Theme.border

        // The bottom sheet's handle, telling that it can be pulled down.
        Rectangle {
            visible: sheet.metrics.touch
            anchors.horizontalCenter: parent.horizontalCenter
            y: 6
            width: 36
            height: 4
            radius: 2
            color: Theme.border
        }

        // The bottom sheet's lower corners sit on the window's edge.
        Rectangle {
            visible: sheet.metrics.touch
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }

        DragHandler {
            enabled: sheet.metrics.touch
            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            onTranslationChanged: sheet.pulled = Math.max(0, translation.y)
            onActiveChanged: {
                if (active)
                    return
                if (sheet.pulled > 80)
                    sheet.close()
                else
                    sheet.pulled = 0
            }
        }
    }

    contentItem: Flickable {
        id: scroller

        objectName: "settings-sheet"
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        // Shown all the time while the sheet is taller than the window, so that the rows below the
        // edge are plainly there.
        readonly property bool overflows: contentHeight > height + 1
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            policy: scroller.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Accessible.role: Accessible.Dialog
        Accessible.name: Texts.settingsTitle

        ColumnLayout {
            id: column
            // Beside the scroll bar, not under it.
            width: scroller.width - (scroller.overflows ? scrollBar.width + 6 : 0)
            spacing: 14

            RowLayout {
                Layout.fillWidth: true

                Text {
                    Layout.fillWidth: true
                    text: Texts.settingsTitle
                    font.pixelSize: sheet.metrics.titleSize
                    font.weight: Font.DemiBold
                    color: Theme.text
                    elide: Text.ElideRight
                }
                IconButton {
                    objectName: "btn-close-settings"
                    metrics: sheet.metrics
                    iconName: "x"
                    text: Texts.cancelBtn
                    onClicked: App.setSettingsOpen(false)
                }
            }

            SettingsSection {
                objectName: "settings-transfer"
                Layout.fillWidth: true
                metrics: sheet.metrics
                title: Texts.settingsSectionTransfer

                SettingsToggleRow {
                    Layout.fillWidth: true
                    visible: Platform.os !== "ios"
                    metrics: sheet.metrics
                    switchName: "switch-clip-sync"
                    label: Texts.clipSyncLabel
                    checked: App.prefs.autoClipboard
                    onChanged: (on) => App.setAutoClipboard(on)
                }
                SettingsToggleRow {
                    Layout.fillWidth: true
                    metrics: sheet.metrics
                    switchName: "switch-auto-accept"
                    label: Texts.autoAcceptLabel
                    checked: App.prefs.autoAccept
                    onChanged: (on) => App.setAutoAccept(on)
                }
                SettingsToggleRow {
                    Layout.fillWidth: true
                    metrics: sheet.metrics
                    switchName: "switch-save-clip-img"
                    label: Texts.saveClipImgLabel
                    checked: App.prefs.saveClipImageToDownloads
                    onChanged: (on) => App.setSaveClipImageToDownloads(on)
                }
                SecondaryButton {
                    objectName: "btn-open-folder"
                    visible: Platform.desktop
                    Layout.topMargin: 4
                    Layout.maximumWidth: parent.width
                    metrics: sheet.metrics
                    small: true
                    iconName: "folder-open"
                    text: Texts.openFolderBtn
                    onClicked: App.openReceiveFolder()
                }
            }

            SettingsSection {
                objectName: "settings-system"
                Layout.fillWidth: true
                visible: Platform.desktop || Platform.os === "android"
                metrics: sheet.metrics
                title: Texts.settingsSectionSystem

                SettingsToggleRow {
                    Layout.fillWidth: true
                    visible: Platform.desktop
                    metrics: sheet.metrics
                    switchName: "switch-login"
                    label: Texts.launchAtLoginLabel
                    checked: App.loginEnabled
                    onChanged: (on) => App.setLaunchAtLogin(on)
                }
                Text {
                    objectName: "note-hot-key"
                    Layout.fillWidth: true
                    visible: Platform.desktop && !HotKey.available
                    text: Texts.hotKeyUnavailable
                    wrapMode: Text.Wrap
                    font.pixelSize: sheet.metrics.subSize
                    color: Theme.mutedText
                }
                SettingsToggleRow {
                    Layout.fillWidth: true
                    visible: !Platform.desktop && Platform.os === "android"
                    metrics: sheet.metrics
                    switchName: "switch-android-resident"
                    label: Texts.androidResidentLabel
                    checked: App.prefs.keepRunning
                    onChanged: (on) => App.setKeepRunning(on)
                }
            }

            SettingsSection {
                objectName: "settings-network"
                Layout.fillWidth: true
                metrics: sheet.metrics
                title: Texts.settingsSectionNetwork
                rowSpacing: 6

                InfoKVRow {
                    objectName: "info-device"
                    Layout.fillWidth: true
                    metrics: sheet.metrics
                    key: Texts.thisDeviceLabel
                    value: App.prefs.alias
                }
                InfoKVRow {
                    objectName: "info-lan"
                    Layout.fillWidth: true
                    metrics: sheet.metrics
                    key: Texts.lanAddressLabel
                    value: Texts.lanAddresses
                }
                InfoKVRow {
                    objectName: "info-peers"
                    Layout.fillWidth: true
                    metrics: sheet.metrics
                    key: Texts.connectedPeersLabel
                    value: Texts.connectedPeers
                }
            }
        }
    }
}
