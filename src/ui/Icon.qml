import QtQuick

// A Lucide icon in one colour, `size` points square. The provider draws it at the window's pixel
// size, so it stays sharp at every scale.
Image {
    property string name
    property color color: Theme.text
    property real size: 16

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    source: Theme.iconSource(name, color)
    fillMode: Image.PreserveAspectFit
    Accessible.ignored: true
}
