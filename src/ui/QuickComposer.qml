import QtQuick
import QtQuick.Layouts
import Zelvi

// One line of text for the peers' clipboards: Return sends it; so does the send button, which
// waits for a peer and for something other than blanks.
RowLayout {
    id: composer

    required property uiMetrics metrics
    readonly property bool sendable: App.peerCount > 0 && App.draftText.trim().length > 0

    spacing: 8

    Field {
        objectName: "quick-text-input"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        metrics: composer.metrics
        placeholderText: composer.metrics.touch ? Texts.quickTextPlaceholderMobile : Texts.quickTextPlaceholder
        text: App.draftText
        onTextEdited: App.draftText = text
        onAccepted: App.submitDraftText()
    }
    Loader {
        sourceComponent: composer.metrics.touch ? roundSend : buttonSend
    }

    Component {
        id: buttonSend
        SecondaryButton {
            objectName: "btn-send-text"
            metrics: composer.metrics
            iconName: "send"
            text: Texts.sendBtn
            enabled: composer.sendable
            onClicked: App.submitDraftText()
        }
    }
    Component {
        id: roundSend
        IconButton {
            objectName: "btn-send-text"
            metrics: composer.metrics
            round: true
            edge: 38
            iconSize: 17
            iconName: "send"
            text: Texts.sendBtn
            enabled: composer.sendable
            onClicked: App.submitDraftText()
        }
    }
}
