// `FileDrag`: drags a received file out of the window into another program, as the one file of a
// "text/uri-list" drag, the form file managers, browsers and editors take.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QMimeData;
class QQuickItem;

namespace zelvi {

class FileDrag final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // What the drag carries: the file's URL as a URI list.
    static QMimeData* mimeDataFor(const QString& path);

    // Starts the drag with `source` (the item the press went to) as its source and returns when it
    // ends, releasing the source's grab; true when the file was dropped somewhere. A drop on this
    // program's own windows is theirs to refuse.
    Q_INVOKABLE bool start(QQuickItem* source, const QString& path);
};

} // namespace zelvi
