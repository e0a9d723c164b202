import QtQuick
import QtQuick.Controls
import Zelvi

// What every button form shares: an optional icon before the label, fills for rest, hover,
// pressed and disabled, a focus ring, Return as well as Space to press, and the label as the
// accessible name. The forms (PrimaryButton, SecondaryButton, IconButton) only pick colours.
AbstractButton {
    id: control

    required property uiMetrics metrics
    // The small form of rows and banners: the secondary text size and tighter padding.
    property bool small: false
    property string iconName
    property real iconSize: small ? metrics.subSize + 1 : metrics.bodySize + 2
    property bool showLabel: true

    property color fill
    property color hoverFill: fill
    property color pressedFill: hoverFill
    property color disabledFill: fill
    property color foreground: Theme.text
    property color disabledForeground: Theme.mutedText
    property real cornerRadius: Math.min(Theme.radius, height / 2)

    readonly property color currentFill: !enabled ? disabledFill : down ? pressedFill : hovered ? hoverFill : fill
    readonly property color currentForeground: enabled ? foreground : disabledForeground

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    topPadding: small ? metrics.pillPadV - 2 : metrics.pillPadV
    bottomPadding: small ? metrics.pillPadV - 2 : metrics.pillPadV
    leftPadding: small ? metrics.pillPadH - 2 : metrics.pillPadH
    rightPadding: small ? metrics.pillPadH - 2 : metrics.pillPadH
    font.pixelSize: small ? metrics.subSize : metrics.bodySize
    font.weight: Font.DemiBold

    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onReturnPressed: if (enabled) control.clicked()
    Keys.onEnterPressed: if (enabled) control.clicked()

    background: Rectangle {
        implicitWidth: control.small ? 0 : control.metrics.iconBtnSz
        implicitHeight: control.small ? 0 : control.metrics.iconBtnSz
        radius: control.cornerRadius
        color: control.currentFill
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.focusRing
    }

    contentItem: Item {
        readonly property bool hasIcon: control.iconName.length > 0
        readonly property bool hasLabel: control.showLabel && control.text.length > 0

        // From the label's implicit width, not its width, so that eliding cannot feed back.
        implicitWidth: (hasIcon ? control.iconSize : 0) + (hasIcon && hasLabel ? row.spacing : 0)
                       + (hasLabel ? label.implicitWidth : 0)
        implicitHeight: Math.max(hasIcon ? control.iconSize : 0, hasLabel ? label.implicitHeight : 0)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6

            Icon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: parent.parent.hasIcon
                name: control.iconName
                size: control.iconSize
                color: control.currentForeground
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: parent.parent.hasLabel
                width: Math.min(implicitWidth, control.availableWidth - (icon.visible ? icon.width + row.spacing : 0))
                text: control.text
                font: control.font
                color: control.currentForeground
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
