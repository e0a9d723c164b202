import QtQuick
import Zelvi

// A large touch tile: an icon over a one-line label. The accent tile is filled with the accent
// (at 40% of its alpha when disabled) and drawn in white; the others sit on the surface with an
// accent icon, and turn "inset" and muted when disabled.
ButtonBase {
    id: tile

    property bool accented: false

    topPadding: 12
    bottomPadding: 12
    leftPadding: 8
    rightPadding: 8
    iconSize: 20
    cornerRadius: 14
    font.pixelSize: 13

    fill: accented ? Theme.accent : Theme.surface
    hoverFill: accented ? Theme.accentHover : Qt.tint(Theme.surface, Theme.surfaceHover)
    pressedFill: accented ? Theme.accentPressed : Qt.tint(Theme.surface, Theme.surfacePressed)
    disabledFill: accented ? Theme.withAlpha(Theme.accent, Theme.accent.a * 0.4) : Theme.inset
    foreground: accented ? Theme.textOnAccent : Theme.text
    disabledForeground: accented ? Theme.textOnAccent : Theme.mutedText

    contentItem: Column {
        spacing: 6

        Icon {
            objectName: "tile-icon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: tile.iconName
            size: tile.iconSize
            color: tile.accented || !tile.enabled ? tile.currentForeground : Theme.accent
        }
        Text {
            objectName: "tile-label"
            width: Math.min(implicitWidth, tile.availableWidth)
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.text
            font: tile.font
            color: tile.currentForeground
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
