import QtQuick
import Zelvi

// Where a send starts. On a desktop the dashed drop zone, accent-tinted while files are dragged
// over the surface, holding the idle content or the running transfer; on touch the three action
// tiles, or a card with the running transfer.
Item {
    id: hero

    required property uiMetrics metrics
    property bool dragHover: false
    readonly property bool transferring: App.transferring !== undefined

    implicitHeight: loader.implicitHeight

    Loader {
        id: loader
        width: parent.width
        sourceComponent: !hero.metrics.touch ? dropZone : hero.transferring ? progressCard : actions
    }

    Component {
        id: dropZone

        DashedFrame {
            objectName: "drop-hero"
            implicitHeight: content.implicitHeight + 40
            radius: 18
            borderWidth: 1.5
            color: hero.dragHover ? Theme.accentTint : Theme.surface
            borderColor: hero.dragHover ? Theme.accent : Theme.border

            // Both stay, one hidden, so that the zone keeps its height when a transfer starts.
            Item {
                id: content
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: Math.max(idle.implicitHeight, progress.implicitHeight)

                HeroIdle {
                    id: idle
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !hero.transferring
                    metrics: hero.metrics
                }
                Loader {
                    id: progress
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    active: hero.transferring
                    sourceComponent: TransferProgress {
                        metrics: hero.metrics
                    }
                }
            }
        }
    }

    Component {
        id: actions
        MobileActions {
            metrics: hero.metrics
        }
    }

    Component {
        id: progressCard

        Rectangle {
            objectName: "drop-hero"
            implicitHeight: cardContent.implicitHeight + 28
            radius: 16
            color: Theme.surface

            TransferProgress {
                id: cardContent
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                metrics: hero.metrics
            }
        }
    }
}
