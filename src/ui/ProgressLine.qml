import QtQuick
import QtQuick.Controls
import Zelvi

// A transfer's progress: a 6-point bar filled with "accentFill" up to `value` (0 to `to`, 100 by
// default) over a track of the text colour at 10%, which shows on surfaces and "inset" alike.
ProgressBar {
    id: control

    to: 100
    padding: 0

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 6
        radius: 3
        color: Theme.withAlpha(Theme.text, 0.1)
    }

    contentItem: Item {
        implicitHeight: 6

        Rectangle {
            objectName: "progress-fill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: Theme.accentFill
        }
    }
}
