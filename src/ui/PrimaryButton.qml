import QtQuick
import Zelvi

// The accent-filled button for a view's main action; disabled, the accent at 40% of its alpha.
ButtonBase {
    fill: Theme.accent
    hoverFill: Theme.accentHover
    pressedFill: Theme.accentPressed
    disabledFill: Theme.withAlpha(Theme.accent, 0.4)
    foreground: Theme.textOnAccent
    disabledForeground: Theme.textOnAccent
}
