import QtQuick
import Zelvi

// Who a send goes to. Without peers, the orange searching pill; otherwise a scrolling row of
// pills: "All (n)" from two peers on, then one per peer in the order of the peer list. One peer
// is always the selected one; with more, the picked one or "All".
Item {
    id: bar

    required property uiMetrics metrics

    implicitHeight: App.peerCount === 0 ? searching.implicitHeight : pills.implicitHeight
    clip: true

    Rectangle {
        id: searching

        objectName: "mesh-searching"
        visible: App.peerCount === 0
        width: Math.min(implicitWidth, bar.width)
        // From the label's implicit width, not the row's, so that eliding cannot feed back.
        implicitWidth: 16 + searchingLabel.implicitWidth + 2 * bar.metrics.pillPadH
        implicitHeight: searchingLabel.implicitHeight + 2 * bar.metrics.pillPadV
        radius: height / 2
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        Accessible.role: Accessible.StaticText
        Accessible.name: Texts.searchingPeers

        Row {
            id: searchingRow
            anchors.verticalCenter: parent.verticalCenter
            x: bar.metrics.pillPadH
            spacing: 8

            Rectangle {
                objectName: "searching-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: Theme.searchingDot
            }
            Text {
                id: searchingLabel
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, searching.width - 2 * bar.metrics.pillPadH - 16)
                text: Texts.searchingPeers
                font.pixelSize: bar.metrics.bodySize
                color: Theme.mutedText
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    Flickable {
        id: pills

        visible: App.peerCount > 0
        anchors.fill: parent
        implicitHeight: row.implicitHeight
        contentWidth: row.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds

        // Scrolls a pill into view, clear of the fades at the edges (gone at the row's ends).
        function reveal(pill: Item) {
            const left = pill.x - (pill.x > 0.5 ? fade.width : 0)
            const end = pill.x + pill.width
            const right = end + (end < contentWidth - 1 ? fade.width : 0)
            if (left < contentX)
                contentX = Math.max(0, left)
            else if (right > contentX + width)
                contentX = Math.max(0, Math.min(right - width, contentWidth - width))
        }
        // The selected pill stays in view as the selection, the peers or the width change.
        function revealSelected() {
            for (let i = 0; i < row.children.length; ++i) {
                const pill = row.children[i]
                if (pill.visible && pill.selected === true) {
                    reveal(pill)
                    return
                }
            }
        }
        onWidthChanged: Qt.callLater(revealSelected)
        onContentWidthChanged: Qt.callLater(revealSelected)

        Row {
            id: row
            spacing: 6

            PeerPill {
                objectName: "peer-all"
                visible: App.peerCount >= 2
                metrics: bar.metrics
                text: Texts.allPeers
                selected: App.selectedHex === ""
                onSelectedChanged: if (selected) Qt.callLater(pills.revealSelected)
                onActiveFocusChanged: if (activeFocus) pills.reveal(this)
                onClicked: {
                    App.haptic(1)
                    App.selectedHex = ""
                }
            }
            Repeater {
                model: App.peerModel

                PeerPill {
                    required property string nodeId
                    required property string alias

                    objectName: "peer-" + nodeId
                    width: Math.min(implicitWidth, bar.width)
                    metrics: bar.metrics
                    text: alias
                    selected: App.peerCount === 1 || App.selectedHex === nodeId
                    onSelectedChanged: if (selected) Qt.callLater(pills.revealSelected)
                    onActiveFocusChanged: if (activeFocus) pills.reveal(this)
                    onClicked: {
                        App.haptic(1)
                        App.selectedHex = nodeId
                    }
                }
            }
        }
    }

    // More pills to the left or the right: the row fades into the background instead of being cut.
    Rectangle {
        visible: pills.visible && pills.contentX > 1
        anchors.left: parent.left
        width: fade.width
        height: parent.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.background }
            GradientStop { position: 1; color: Theme.withAlpha(Theme.background, 0) }
        }
    }
    Rectangle {
        id: fade

        visible: pills.visible && pills.contentX + pills.width < pills.contentWidth - 1
        anchors.right: parent.right
        width: 24
        height: parent.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.withAlpha(Theme.background, 0) }
            GradientStop { position: 1; color: Theme.background }
        }
    }
}
