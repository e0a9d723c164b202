import QtQuick
import QtQuick.Layouts
import Zelvi

// A labelled switch: the switch shows `checked` and reports the user's change with `changed`,
// after the haptic tap; its accessible name is the label.
RowLayout {
    id: row

    required property uiMetrics metrics
    property string switchName
    property string label
    property bool checked
    signal changed(bool on)

    spacing: 10

    Text {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: row.label
        font.pixelSize: row.metrics.bodySize
        color: Theme.text
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    Toggle {
        objectName: row.switchName
        text: row.label
        checked: row.checked
        onToggled: {
            App.haptic(1)
            row.changed(checked)
        }
    }
}
