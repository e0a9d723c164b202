import QtQuick
import QtQuick.Layouts
import Zelvi

// The touch hero: three equal tiles (photos on the accent, files, paste), greyed and inert
// without peers, with the waiting hint under them.
ColumnLayout {
    id: actions

    required property uiMetrics metrics
    readonly property bool linked: App.peerCount > 0

    spacing: 6

    RowLayout {
        objectName: "drop-hero"
        Layout.fillWidth: true
        spacing: 10

        ActionTile {
            objectName: "btn-send-photos"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            metrics: actions.metrics
            accented: true
            iconName: "images"
            text: Texts.mobilePhotosBtn
            enabled: actions.linked
            onClicked: App.pickAndSendPhotos()
        }
        ActionTile {
            objectName: "btn-send-files"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            metrics: actions.metrics
            iconName: "folder-open"
            text: Texts.mobileFilesBtn
            enabled: actions.linked
            onClicked: App.pickAndSendFiles()
        }
        ActionTile {
            objectName: "btn-send-clipboard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            metrics: actions.metrics
            iconName: "clipboard-paste"
            text: Texts.mobilePasteBtn
            enabled: actions.linked
            onClicked: App.manualPushClipboard()
        }
    }
    Text {
        objectName: "hero-waiting"
        Layout.fillWidth: true
        visible: !actions.linked
        text: Texts.waitingPeerSub
        font.pixelSize: 12
        color: Theme.mutedText
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
