import QtQuick
import QtQuick.Layouts
import Zelvi

// A permission banner: what is off, on the "inset" fill, and a small "Enable" button that opens
// the permission's system settings (`action`).
Rectangle {
    id: banner

    required property uiMetrics metrics
    property string text
    signal action

    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: Theme.inset

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        Text {
            objectName: banner.objectName + "-text"
            Layout.fillWidth: true
            text: banner.text
            font.pixelSize: banner.metrics.subSize
            color: Theme.text
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        SecondaryButton {
            objectName: banner.objectName + "-button"
            metrics: banner.metrics
            small: true
            text: Texts.permOpenSettingsBtn
            onClicked: banner.action()
        }
    }
}
