import QtQuick
import Zelvi

// The small neutral button: the text colour at 8%, 12% hovered and 18% pressed.
ButtonBase {
    fill: Theme.withAlpha(Theme.text, 0.08)
    hoverFill: Theme.withAlpha(Theme.text, 0.12)
    pressedFill: Theme.withAlpha(Theme.text, 0.18)
}
