import QtQuick
import Zelvi

// The application's toasts, newest at the bottom: a mark of the toast's kind, its title and an
// optional line under it. A click dismisses one before its time.
Column {
    id: host

    required property uiMetrics metrics

    spacing: 6

    Repeater {
        model: App.toaster

        Rectangle {
            id: toast

            required property var toastId
            required property string type
            required property string title
            required property string description

            objectName: "toast-" + toast.type
            width: host.width
            implicitHeight: Math.max(body.implicitHeight, mark.height) + 20
            radius: 12
            color: Theme.raised
            border.width: 1
            border.color: Theme.border

            // A soft edge under the card lifts it off the rows it covers.
            Rectangle {
                z: -1
                x: -1
                y: 1
                width: parent.width + 2
                height: parent.height + 2
                radius: parent.radius + 1
                color: Theme.withAlpha("#000000", Theme.dark ? 0.4 : 0.08)
            }

            Accessible.role: Accessible.AlertMessage
            Accessible.name: toast.description.length > 0 ? toast.title + ". " + toast.description : toast.title

            Icon {
                id: mark
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                size: 16
                name: ({ "success": "circle-check", "warning": "circle-alert", "error": "circle-x" })[toast.type] ?? "info"
                color: ({ "success": Theme.success, "warning": Theme.warning, "error": Theme.danger })[toast.type]
                       ?? Theme.mutedText
            }
            Column {
                id: body
                anchors.left: mark.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    width: parent.width
                    text: toast.title
                    font.pixelSize: host.metrics.bodySize
                    font.weight: Font.DemiBold
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    width: parent.width
                    visible: toast.description.length > 0
                    text: toast.description
                    font.pixelSize: host.metrics.subSize
                    color: Theme.mutedText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: App.toaster.dismiss(toast.toastId)
            }
        }
    }
}
