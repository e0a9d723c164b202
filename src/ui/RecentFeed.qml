import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvi

// What was sent and received, newest first, scrolling in the space that is left; a hint in an
// "inset" box while there is nothing yet.
ColumnLayout {
    id: feed

    required property uiMetrics metrics

    spacing: 6

    FeedRows {
        id: rows
        sourceModel: App.feedModel
        texts: Texts
    }

    Text {
        objectName: "recent-title"
        text: Texts.recentTitle
        font.pixelSize: feed.metrics.subSize
        font.weight: Font.DemiBold
        color: Theme.mutedText
    }

    // The list and the hint share one place in the layout and show by turns: a layout does not
    // always give room back to a child that becomes visible.
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: hint.implicitHeight + 32

        Flickable {
            id: list

            objectName: "feed-list"
            visible: repeater.count > 0
            anchors.fill: parent
            contentHeight: column.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: list.contentHeight > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }

            // Keeps the row whose button has the keyboard focus in view.
            function reveal(row: Item) {
                if (row.y < contentY)
                    contentY = row.y
                else if (row.y + row.height > contentY + height)
                    contentY = row.y + row.height - height
            }

            Column {
                id: column
                width: list.width
                spacing: 6

                Repeater {
                    id: repeater
                    model: rows

                    FeedRow {
                        id: feedRow
                        width: column.width
                        metrics: feed.metrics
                        onFocusedChanged: if (feedRow.focused) list.reveal(feedRow)
                    }
                }
            }
        }

        Rectangle {
            objectName: "feed-empty"
            visible: repeater.count === 0
            anchors.fill: parent
            radius: 14
            color: Theme.inset

            Text {
                id: hint
                anchors.centerIn: parent
                width: parent.width - 32
                text: feed.metrics.touch ? Texts.recentEmptyMobile : Texts.recentEmptyDesktop
                font.pixelSize: feed.metrics.subSize
                color: Theme.mutedText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
