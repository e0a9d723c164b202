import QtQuick
import QtQuick.Layouts
import Zelvi

// A running transfer, sent or received: what and how far, the bar, and the cancel button.
ColumnLayout {
    id: block

    objectName: "transfer-progress"

    required property uiMetrics metrics

    spacing: 10

    Text {
        objectName: "progress-label"
        Layout.fillWidth: true
        text: Texts.progress
        font.pixelSize: block.metrics.bodySize
        font.weight: Font.DemiBold
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    ProgressLine {
        objectName: "progress-bar"
        Layout.fillWidth: true
        value: App.transferring !== undefined ? App.transferring.percent : 0
        Accessible.name: Texts.progress
    }
    Text {
        objectName: "progress-detail"
        Layout.fillWidth: true
        Layout.topMargin: -4
        visible: text.length > 0
        text: App.transferring !== undefined ? App.transferring.detail : ""
        font.pixelSize: block.metrics.subSize
        color: Theme.mutedText
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    SecondaryButton {
        objectName: "btn-cancel-transfer"
        Layout.alignment: Qt.AlignHCenter
        metrics: block.metrics
        small: true
        iconName: "x"
        text: Texts.cancelBtn
        onClicked: App.cancelTransfer()
    }
}
