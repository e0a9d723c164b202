import QtQuick
import Zelvi

// A square icon-only button; its label (`text`) is the accessible name only. Plain: transparent,
// tinted with the text colour at 8% hovered and 14% pressed. Round: a circle filled with "inset",
// mixed with 8% and 14% of the text colour.
ButtonBase {
    id: control

    property bool round: false
    property real edge: metrics.iconBtnSz

    showLabel: false
    iconSize: round ? 15 : 16
    width: edge
    height: edge
    padding: 0
    cornerRadius: round ? edge / 2 : Math.min(Theme.radius, edge / 4)

    fill: round ? Theme.inset : "transparent"
    hoverFill: round ? Qt.tint(Theme.inset, Theme.withAlpha(Theme.text, 0.08)) : Theme.withAlpha(Theme.text, 0.08)
    pressedFill: round ? Qt.tint(Theme.inset, Theme.withAlpha(Theme.text, 0.14)) : Theme.withAlpha(Theme.text, 0.14)
}
