import QtQuick
import QtQuick.Window
import Zelvi

// The tray panel: the surface at its compact size in a frameless window that drops from the tray
// item or comes with the hot key. The program places, shows and hides it; it is made once and
// only hidden afterwards, so what it shows stays as it was.
Window {
    objectName: "tray-panel"
    width: 376
    height: 470
    minimumWidth: 376
    minimumHeight: 470
    maximumWidth: 376
    maximumHeight: 470
    title: Texts.appName
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: Qt.tint(Theme.background, Theme.border)

    // Without a window frame the border is the panel's own, one pixel around the surface.
    Surface {
        anchors.fill: parent
        anchors.margins: 1
        compact: true
    }
}
