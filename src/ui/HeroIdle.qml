import QtQuick
import QtQuick.Layouts
import Zelvi

// The desktop hero at rest: the mark, the drop hint, who a send goes to, and the buttons
// ("Paste & Send" only while the clipboard is not synced by itself), idle without peers.
ColumnLayout {
    id: idle

    required property uiMetrics metrics
    readonly property bool linked: App.peerCount > 0

    spacing: 8

    Image {
        objectName: "hero-mark"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        source: "qrc:/Zelvi/artwork/mark.svg"
        sourceSize: Qt.size(40, 40)
        Accessible.ignored: true
    }
    Text {
        objectName: "hero-title"
        Layout.fillWidth: true
        text: Texts.dropHereTitle
        font.pixelSize: idle.metrics.titleSize
        font.weight: Font.DemiBold
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "hero-target"
        Layout.fillWidth: true
        text: Texts.target
        font.pixelSize: idle.metrics.subSize
        color: Theme.mutedText
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    // Side by side when both fit, else one above the other.
    Grid {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 4
        Layout.maximumWidth: idle.width
        columns: !paste.visible || files.implicitWidth + spacing + paste.implicitWidth <= idle.width ? 2 : 1
        spacing: 8
        horizontalItemAlignment: Grid.AlignHCenter

        PrimaryButton {
            id: files
            objectName: "btn-send-files"
            metrics: idle.metrics
            iconName: "plus"
            text: Texts.sendFiles
            enabled: idle.linked
            onClicked: App.pickAndSendFiles()
        }
        SecondaryButton {
            id: paste
            objectName: "btn-send-clipboard"
            visible: !App.prefs.autoClipboard
            metrics: idle.metrics
            iconName: "clipboard-paste"
            text: Texts.pasteSend
            enabled: idle.linked
            onClicked: App.manualPushClipboard()
        }
    }
}
