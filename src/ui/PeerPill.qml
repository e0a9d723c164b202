import QtQuick
import QtQuick.Controls
import Zelvi

// One pill of the mesh bar: the green presence dot and a peer's alias (or the all-peers label).
// Selected, it sits on the accent tint inside an accent border. The caller sets objectName to the
// element id and handles `clicked`; a long label elides when the bar gives the pill less room.
ButtonBase {
    id: control

    property bool selected: false

    leftPadding: metrics.pillPadH
    rightPadding: metrics.pillPadH
    cornerRadius: height / 2
    fill: selected ? Theme.accentTint : Theme.surface
    hoverFill: selected ? Theme.accentTint : Qt.tint(Theme.surface, Theme.surfaceHover)
    pressedFill: selected ? Theme.accentTint : Qt.tint(Theme.surface, Theme.surfacePressed)
    disabledFill: fill
    disabledForeground: Theme.text

    Accessible.checkable: true
    Accessible.checked: selected

    background: Rectangle {
        radius: control.cornerRadius
        color: control.currentFill
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.focusRing : control.selected ? Theme.accent : Theme.border
    }

    contentItem: Item {
        implicitWidth: dot.width + row.spacing + label.implicitWidth
        implicitHeight: Math.max(dot.height, label.implicitHeight)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 7

            Rectangle {
                id: dot
                objectName: "pill-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: Theme.peerDot
            }
            Text {
                id: label
                objectName: "pill-label"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, control.availableWidth - dot.width - row.spacing)
                text: control.text
                font: control.font
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
