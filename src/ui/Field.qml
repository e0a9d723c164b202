import QtQuick
import QtQuick.Controls
import Zelvi

// The single-line text input: the "field" fill inside a "fieldBorder" line that turns into the
// focus ring while the field has focus, the muted placeholder and the palette's selection colour.
// Its placeholder is its accessible name.
TextField {
    id: control

    required property uiMetrics metrics

    topPadding: metrics.pillPadV + 2
    bottomPadding: metrics.pillPadV + 2
    leftPadding: metrics.pillPadH
    rightPadding: metrics.pillPadH
    font.pixelSize: metrics.bodySize
    color: Theme.text
    placeholderTextColor: Theme.mutedText
    selectionColor: Theme.selection
    selectedTextColor: Theme.text
    selectByMouse: true

    Accessible.name: placeholderText

    background: Rectangle {
        implicitWidth: 120
        radius: Math.min(Theme.radius, height / 2)
        color: Theme.field
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Theme.focusRing : Theme.fieldBorder
    }
}
