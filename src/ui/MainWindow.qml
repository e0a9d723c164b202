import QtQuick
import QtQuick.Window
import Zelvi

// The desktop's main window: the surface at its roomy size. It starts hidden; the program
// decides when it shows.
Window {
    width: 430
    height: 540
    minimumWidth: 360
    minimumHeight: 440
    title: Texts.appName
    color: Theme.background

    Surface {
        anchors.fill: parent
    }
}
