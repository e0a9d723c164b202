import QtQuick
import QtQuick.Layouts
import Zelvi

// A titled group of the settings: the title in muted type over an "inset" card of rows.
ColumnLayout {
    id: section

    required property uiMetrics metrics
    property string title
    property real rowSpacing: 10
    default property alias rows: card.data

    spacing: 8

    Text {
        Layout.fillWidth: true
        text: section.title
        font.pixelSize: section.metrics.subSize
        font.weight: Font.DemiBold
        color: Theme.mutedText
        elide: Text.ElideRight
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 12
        color: Theme.inset

        ColumnLayout {
            id: card
            x: 12
            y: 12
            width: parent.width - 24
            spacing: section.rowSpacing
        }
    }
}
