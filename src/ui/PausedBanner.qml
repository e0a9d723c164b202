import QtQuick
import QtQuick.Layouts
import Zelvi

// Receiving is off: a quiet line under the top bar, so that a refused transfer is no mystery.
Rectangle {
    id: banner

    objectName: "banner-receive-paused"

    required property uiMetrics metrics

    implicitHeight: row.implicitHeight + 14
    radius: 10
    color: Theme.inset

    Accessible.role: Accessible.StaticText
    Accessible.name: Texts.receivePausedSub

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 8

        Icon {
            name: "pause"
            size: 14
            color: Theme.mutedText
        }
        Text {
            Layout.fillWidth: true
            text: Texts.receivePausedSub
            font.pixelSize: banner.metrics.subSize
            color: Theme.mutedText
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
