import QtQuick
import QtQuick.Layouts
import Zelvi

// One entry of the feed: its kind's icon, its title, where it went or came from with its size and
// age, and the actions that suit the entry and the device. A row with a file can be dragged out
// of the window as that file.
Rectangle {
    id: row

    required property uiMetrics metrics
    required property string itemId
    required property string kind
    required property string direction
    required property string title
    required property string path
    required property bool isImage
    required property string meta
    required property string touchMeta

    // Which set of actions the row offers.
    readonly property string actionSet: kind === "text" ? "text"
        : path === "" ? ""
        : isImage ? (metrics.touch ? "imageTouch" : "imageDesktop")
        : Platform.desktop ? "fileDesktop" : "fileMobile"
    // A button of the row has the keyboard focus.
    readonly property bool focused: actions.activeFocus

    objectName: "feed-" + itemId
    implicitHeight: content.implicitHeight + 20
    radius: 12
    color: Theme.surface
    border.width: metrics.touch ? 0 : 1
    border.color: Theme.border

    // Pressed on the row itself (not on a button) and moved: the file leaves as a drag. Touch
    // keeps the press for scrolling.
    MouseArea {
        id: dragArea

        objectName: "feed-drag"
        anchors.fill: parent
        enabled: row.path !== "" && !row.metrics.touch
        preventStealing: true
        cursorShape: enabled ? Qt.OpenHandCursor : Qt.ArrowCursor
        drag.target: dragProxy
        drag.threshold: 6
        drag.onActiveChanged: if (drag.active) Qt.callLater(() => FileDrag.start(dragArea, row.path))
        onReleased: dragProxy.x = dragProxy.y = 0

        Item {
            id: dragProxy
        }
    }

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        Icon {
            objectName: "feed-icon"
            name: row.kind === "text" ? "clipboard-check" : row.isImage ? "image" : "file"
            size: 18
            color: Theme.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2

            Text {
                objectName: "feed-title"
                Layout.fillWidth: true
                text: row.title
                font.pixelSize: row.metrics.bodySize
                font.weight: Font.Medium
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4

                Icon {
                    objectName: "feed-arrow"
                    name: row.direction === "out" ? "arrow-up-right" : "arrow-down-left"
                    size: 12
                    color: Theme.mutedText
                }
                Text {
                    objectName: "feed-meta"
                    Layout.fillWidth: true
                    text: row.metrics.touch ? row.touchMeta : row.meta
                    font.pixelSize: row.metrics.touch ? 12 : row.metrics.subSize
                    color: Theme.mutedText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        Loader {
            id: actions
            visible: item !== null
            sourceComponent: ({
                    "text": row.metrics.touch ? textTouch : textDesktop,
                    "imageTouch": imageTouch,
                    "imageDesktop": imageDesktop,
                    "fileDesktop": fileDesktop,
                    "fileMobile": fileMobile
                })[row.actionSet] ?? null
        }
    }

    Component {
        id: textTouch
        Row {
            spacing: 4
            IconButton {
                objectName: "act-copy-" + row.itemId
                metrics: row.metrics
                round: true
                edge: 32
                iconName: "copy"
                text: Texts.copyBtn
                onClicked: App.copyFeedItem(row.itemId)
            }
        }
    }
    Component {
        id: textDesktop
        Row {
            spacing: 4
            SecondaryButton {
                objectName: "act-copy-" + row.itemId
                metrics: row.metrics
                small: true
                iconName: "copy"
                text: Texts.copyBtn
                onClicked: App.copyFeedItem(row.itemId)
            }
        }
    }
    Component {
        id: imageTouch
        Row {
            spacing: 4
            IconButton {
                objectName: "act-copy-img-" + row.itemId
                metrics: row.metrics
                round: true
                edge: 32
                iconName: "copy"
                text: Texts.copyImageBtn
                onClicked: App.copyFeedItem(row.itemId)
            }
            IconButton {
                objectName: "act-save-photo-" + row.itemId
                metrics: row.metrics
                edge: 32
                iconName: "download"
                text: Texts.savePhotoBtn
                onClicked: App.saveFeedImageToPhotos(row.itemId)
            }
            IconButton {
                objectName: "act-share-" + row.itemId
                metrics: row.metrics
                edge: 32
                iconName: "share"
                text: Texts.shareBtn
                onClicked: App.shareFeedItem(row.itemId)
            }
        }
    }
    Component {
        id: imageDesktop
        Row {
            spacing: 4
            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "act-copy-img-" + row.itemId
                metrics: row.metrics
                small: true
                iconName: "copy"
                text: Texts.copyImageBtn
                onClicked: App.copyFeedItem(row.itemId)
            }
            IconButton {
                objectName: "act-reveal-" + row.itemId
                visible: Platform.desktop
                metrics: row.metrics
                iconName: "folder-open"
                text: Texts.revealBtn
                onClicked: App.revealPath(row.path)
            }
        }
    }
    Component {
        id: fileDesktop
        Row {
            spacing: 4
            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "act-copy-file-" + row.itemId
                metrics: row.metrics
                small: true
                iconName: "copy"
                text: Texts.copyFileBtn
                onClicked: App.copyFeedItem(row.itemId)
            }
            IconButton {
                objectName: "act-reveal-" + row.itemId
                metrics: row.metrics
                iconName: "folder-open"
                text: Texts.revealBtn
                onClicked: App.revealPath(row.path)
            }
        }
    }
    Component {
        id: fileMobile
        Row {
            spacing: 4
            IconButton {
                objectName: "act-share-" + row.itemId
                metrics: row.metrics
                round: true
                edge: 32
                iconName: "share"
                text: Texts.shareBtn
                onClicked: App.shareFeedItem(row.itemId)
            }
            IconButton {
                objectName: "act-open-" + row.itemId
                metrics: row.metrics
                edge: 32
                iconName: "folder-open"
                text: Texts.openBtn
                onClicked: App.openPath(row.path)
            }
        }
    }
}
