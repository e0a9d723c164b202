pragma Singleton
import QtQuick

// The brand's two palettes, a warm near-white light one and a warm near-black dark one with an
// orange accent, and the corner radius. Views name colours by role (Theme.surface, Theme.inset),
// never by value; `dark` picks the palette and is bound to the application's appearance.
//
// QML colour literals with alpha are written #AARRGGBB: "#0a1c1917" is 1C1917 at alpha 0x0A.
QtObject {
    id: theme

    property bool dark: false

    component Palette: QtObject {
        required property color background
        required property color surface
        required property color surfaceHover
        required property color surfacePressed
        required property color border
        required property color text
        required property color mutedText
        required property color accent
        required property color accentHover
        required property color accentPressed
        required property color textOnAccent
        required property color selection
        required property color focusRing
        required property color inset
        required property color raised
        required property color field
        required property color fieldBorder
        required property color accentFill
    }

    readonly property Palette lightColors: Palette {
        background: "#faf8f6"
        surface: "#ffffff"
        surfaceHover: "#0a1c1917"
        surfacePressed: "#141c1917"
        border: "#1c1c1917"
        text: "#1c1917"
        mutedText: "#78716c"
        accent: "#f25c33"
        accentHover: "#e04d25"
        accentPressed: "#c9411c"
        textOnAccent: "#ffffff"
        selection: "#33f25c33"
        focusRing: "#80f25c33"
        inset: "#f3efec"
        raised: "#ffffff"
        field: "#ffffff"
        fieldBorder: "#241c1917"
        accentFill: accent
    }

    readonly property Palette darkColors: Palette {
        background: "#121110"
        surface: "#1c1a19"
        surfaceHover: "#0ff5f2ef"
        surfacePressed: "#1af5f2ef"
        border: "#1ff5f2ef"
        text: "#f5f2ef"
        mutedText: "#94f5f2ef"
        accent: "#ff724c"
        accentHover: "#ff8563"
        accentPressed: "#eb5e38"
        textOnAccent: "#ffffff"
        selection: "#3dff724c"
        focusRing: "#b8ff724c"
        inset: "#252220"
        raised: "#292524"
        field: "#181615"
        fieldBorder: "#26f5f2ef"
        accentFill: accent
    }

    readonly property Palette colors: dark ? darkColors : lightColors

    readonly property color background: colors.background
    readonly property color surface: colors.surface
    readonly property color surfaceHover: colors.surfaceHover
    readonly property color surfacePressed: colors.surfacePressed
    readonly property color border: colors.border
    readonly property color text: colors.text
    readonly property color mutedText: colors.mutedText
    readonly property color accent: colors.accent
    readonly property color accentHover: colors.accentHover
    readonly property color accentPressed: colors.accentPressed
    readonly property color textOnAccent: colors.textOnAccent
    readonly property color selection: colors.selection
    readonly property color focusRing: colors.focusRing
    readonly property color inset: colors.inset
    readonly property color raised: colors.raised
    readonly property color field: colors.field
    readonly property color fieldBorder: colors.fieldBorder
    readonly property color accentFill: colors.accentFill

    readonly property real radius: 12

    // The highlight of a selected pill and of the drop zone under a drag: "accentFill" at 12% in
    // the light palette, the accent at 14% in the dark one, laid over the surface colour.
    readonly property color accentTint: Qt.tint(surface, dark ? withAlpha(accent, 0.14) : withAlpha(accentFill, 0.12))

    // Status colours that stay the same in both palettes.
    readonly property color peerDot: "#28cd41"
    readonly property color searchingDot: "#ff9f0a"

    // The toasts' marks, outside the brand palette: readable on "raised" in either appearance.
    readonly property color success: dark ? "#4ade80" : "#16a34a"
    readonly property color warning: dark ? "#fbbf24" : "#d97706"
    readonly property color danger: dark ? "#f87171" : "#dc2626"
    // Behind the settings sheet.
    readonly property color scrim: dark ? "#8c000000" : "#521c1917"

    // `c` with its alpha set to `fraction`, rounded to a byte as the palette's alphas are.
    function withAlpha(c: color, fraction: real): color {
        const alphaByte = Math.floor(Math.min(Math.max(fraction, 0), 1) * 255 + 0.5)
        return Qt.rgba(c.r, c.g, c.b, alphaByte / 255)
    }

    // The image:// source of a Lucide icon in a colour (see Icon.qml).
    function iconSource(name: string, c: color): string {
        return name.length > 0 ? "image://icon/" + name + "/" + c.toString().slice(1) : ""
    }
}
