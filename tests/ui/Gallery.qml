import QtQuick
import Zelvi

// A review page of the UI's foundation: the palette, type in the catalog's language, the icons
// and the artwork, in whichever palette Theme.dark selects. Rendered by scripts/screenshots.
Rectangle {
    id: page

    property string language: "en"
    property var catalog: ({})
    property var iconNames: []
    readonly property uiMetrics m: Metrics.metricsFor(false, false)

    readonly property var roles: ["background", "surface", "surfaceHover", "surfacePressed", "border", "text",
        "mutedText", "accent", "accentHover", "accentPressed", "textOnAccent", "selection", "focusRing", "inset",
        "raised", "field", "fieldBorder", "accentFill", "accentTint"]

    function t(key: string): string {
        return catalog[key] ?? key
    }

    // A colour as RRGGBBAA, the way the palette is written down.
    function hexOf(c: color): string {
        const s = c.toString().slice(1).toUpperCase()
        return s.length === 8 ? s.slice(2) + s.slice(0, 2) : s + "FF"
    }

    color: Theme.background

    component Card: Rectangle {
        default property alias content: inner.data
        width: parent.width
        height: inner.implicitHeight + 2 * page.m.pad
        radius: Theme.radius
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        Column {
            id: inner
            x: page.m.pad
            y: page.m.pad
            width: parent.width - 2 * page.m.pad
            spacing: 10
        }
    }

    component Caption: Text {
        font.pixelSize: page.m.subSize
        font.weight: Font.DemiBold
        color: Theme.mutedText
    }

    Column {
        x: page.m.pad
        y: page.m.pad
        width: page.width - 2 * page.m.pad
        spacing: 12

        Row {
            spacing: 12
            Image {
                source: "qrc:/Zelvi/artwork/mark.svg"
                sourceSize: Qt.size(40, 40)
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: page.t("appName")
                    font.pixelSize: page.m.titleSize
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Text {
                    text: page.language + " · " + (Theme.dark ? "dark" : "light")
                    font.pixelSize: page.m.subSize
                    color: Theme.mutedText
                }
            }
        }

        Caption { text: "Palette, on a card" }
        Card {
            Flow {
                width: parent.width
                spacing: 12
                Repeater {
                    model: page.roles
                    Column {
                        required property string modelData
                        width: 98
                        spacing: 2
                        Rectangle {
                            width: 98
                            height: 36
                            radius: 8
                            color: Theme[modelData]
                            border.width: 1
                            border.color: Theme.border
                        }
                        Text { text: modelData; font.pixelSize: 11; font.weight: Font.Medium; color: Theme.text }
                        Text { text: page.hexOf(Theme[modelData]); font.pixelSize: 11; color: Theme.mutedText }
                    }
                }
            }
        }

        Caption { text: "Type, pills and buttons" }
        Card {
            Text {
                width: parent.width
                text: page.t("dropHereTitle")
                font.pixelSize: page.m.titleSize
                font.weight: Font.DemiBold
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text { text: page.t("waitingPeerSub"); font.pixelSize: page.m.subSize; color: Theme.mutedText }
            Text { text: page.t("searchingPeers") + "  ·  " + page.t("receivePausedSub"); font.pixelSize: page.m.bodySize; color: Theme.text }
            Text { text: page.t("settingsSectionTransfer") + "  ·  " + page.t("recentTitle"); font.pixelSize: page.m.subSize; font.weight: Font.DemiBold; color: Theme.mutedText }
            Flow {
                width: parent.width
                spacing: 8
                PeerPill { metrics: page.m; text: "All (3)"; selected: true }
                PeerPill { metrics: page.m; text: "Pixel 8" }
                PeerPill { metrics: page.m; text: "MacBook Air of someone with a long name"; width: 150 }
            }
            Flow {
                width: parent.width
                spacing: 8
                PrimaryButton { metrics: page.m; iconName: "plus"; text: page.t("sendFiles") }
                PrimaryButton { metrics: page.m; iconName: "plus"; text: page.t("sendFiles"); enabled: false }
                SecondaryButton { metrics: page.m; iconName: "clipboard-paste"; text: page.t("pasteSend") }
                SecondaryButton { metrics: page.m; iconName: "clipboard-paste"; text: page.t("pasteSend"); enabled: false }
                SecondaryButton { metrics: page.m; iconName: "x"; text: page.t("cancelBtn") }
                IconButton { metrics: page.m; iconName: "settings"; text: page.t("settingsTitle") }
                IconButton { metrics: page.m; iconName: "copy"; text: page.t("copyBtn"); round: true; edge: 32 }
                IconButton { metrics: page.m; iconName: "folder-open"; text: page.t("revealBtn"); edge: 32 }
            }
            Rectangle {
                width: parent.width
                height: inputs.implicitHeight + 24
                radius: Theme.radius
                color: Theme.inset
                Column {
                    id: inputs
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 10
                    Repeater {
                        model: [["autoAcceptLabel", true], ["clipSyncLabel", false]]
                        Row {
                            required property var modelData
                            width: parent.width
                            Text {
                                width: parent.width - toggle.width
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.t(modelData[0])
                                font.pixelSize: page.m.bodySize
                                color: Theme.text
                            }
                            Toggle { id: toggle; checked: modelData[1]; text: page.t(modelData[0]) }
                        }
                    }
                    Field { width: parent.width; metrics: page.m; placeholderText: page.t("quickTextPlaceholder") }
                    Field { width: parent.width; metrics: page.m; text: "https://example.org/a-link"; focus: true }
                    ProgressLine { width: parent.width; value: 40 }
                }
            }
        }

        Caption { text: "Icons: 24 in text, 16 in accent and muted text" }
        Card {
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: page.iconNames
                    Column {
                        required property string modelData
                        width: 84
                        spacing: 4
                        Row {
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 6
                            Icon { name: modelData; size: 24; color: Theme.text }
                            Column {
                                spacing: 0
                                anchors.verticalCenter: parent.verticalCenter
                                Icon { name: modelData; size: 16; color: Theme.accent }
                                Icon { name: modelData; size: 16; color: Theme.mutedText }
                            }
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData
                            font.pixelSize: 10
                            color: Theme.mutedText
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        Caption { text: "Mark at 16, 22, 32, 64, 160; tray glyphs at 18 and 44; tray icons at 22, 44, 64" }
        Card {
            Row {
                spacing: 16
                Repeater {
                    model: [16, 22, 32, 64, 160]
                    Image {
                        required property int modelData
                        anchors.bottom: parent.bottom
                        source: "qrc:/Zelvi/artwork/mark.svg"
                        sourceSize: Qt.size(modelData, modelData)
                    }
                }
            }
            Row {
                spacing: 12
                Repeater {
                    model: [["#f2f2f2", "light"], ["#2b2b2b", "dark"]]
                    Rectangle {
                        required property var modelData
                        width: trayRow.implicitWidth + 24
                        height: 88
                        radius: 8
                        color: modelData[0]
                        Row {
                            id: trayRow
                            anchors.centerIn: parent
                            spacing: 10
                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                source: "qrc:/Zelvi/artwork/tray-glyph-" + (modelData[1] === "dark" ? "white" : "black") + ".svg"
                                sourceSize: Qt.size(18, 18)
                            }
                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                source: "qrc:/Zelvi/artwork/tray-glyph-" + (modelData[1] === "dark" ? "white" : "black") + ".svg"
                                sourceSize: Qt.size(44, 44)
                            }
                            Repeater {
                                model: [[22, "none"], [22, "peers"], [44, "none"], [64, "peers"]]
                                Image {
                                    required property var modelData
                                    anchors.verticalCenter: parent.verticalCenter
                                    source: "image://tray/" + parent.parent.modelData[1] + "/" + modelData[1]
                                    sourceSize: Qt.size(modelData[0], modelData[0])
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
