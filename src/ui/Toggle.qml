import QtQuick
import QtQuick.Templates as T
import Zelvi

// A switch alone: the row beside it shows the label, `text` is its accessible name. On, the track
// is the accent; off, a neutral tint that shows on surfaces and "inset" cards alike. Space or
// Return toggles it as a click does, and `toggled` follows every change the user makes.
T.Switch {
    id: control

    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding
    focusPolicy: Qt.StrongFocus
    padding: 0
    spacing: 0
    opacity: enabled ? 1 : 0.5

    Accessible.name: text

    Keys.onReturnPressed: {
        control.toggle()
        control.toggled()
    }
    Keys.onEnterPressed: {
        control.toggle()
        control.toggled()
    }

    indicator: Rectangle {
        objectName: "toggle-track"
        implicitWidth: 34
        implicitHeight: 20
        radius: height / 2
        color: control.checked ? (control.down ? Theme.accentPressed : Theme.accent) : Theme.withAlpha(Theme.text, control.down ? 0.26 : 0.18)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.focusRing

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: Theme.textOnAccent

            Behavior on x {
                NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
    }

}
