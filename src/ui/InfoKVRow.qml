import QtQuick
import QtQuick.Layouts
import Zelvi

// A read-only fact of the settings: the key on the left, its value flush right in the room that
// is left, eliding when long.
RowLayout {
    id: row

    required property uiMetrics metrics
    property string key
    property string value

    spacing: 8

    Text {
        text: row.key
        font.pixelSize: row.metrics.subSize
        color: Theme.mutedText
    }
    Text {
        objectName: "info-value"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: row.value
        font.pixelSize: row.metrics.subSize
        color: Theme.text
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
