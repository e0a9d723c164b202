import QtQuick
import QtQuick.Layouts
import Zelvi

// The mesh bar with its peer pills, and the settings button.
RowLayout {
    id: bar

    required property uiMetrics metrics

    spacing: 8

    MeshBar {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        metrics: bar.metrics
    }
    IconButton {
        objectName: "btn-settings"
        metrics: bar.metrics
        iconName: "settings"
        iconSize: bar.metrics.touch ? 20 : 17
        text: Texts.settingsTitle
        onClicked: {
            App.haptic(1)
            App.setSettingsOpen(true)
        }
    }
}
