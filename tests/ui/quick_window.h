// A QML snippet or file shown in its own offscreen window with a fresh engine that knows the Zelvi
// module and its icon provider; for UI tests that look up items and sample pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <ostream>

// Colours in test failures read as #AARRGGBB.
inline void PrintTo(const QColor& color, std::ostream* os)
{
    *os << color.name(QColor::HexArgb).toStdString();
}

namespace zelvi::test {

// The first item named `objectName` in the visual tree under `root`, delegates included (they have
// no QObject parent, so QObject::findChild misses them); null when there is none.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

class QuickWindow {
public:
    QuickWindow();
    ~QuickWindow();

    // Loads the QML `source` (text of a component whose root is an Item) and shows it at its own
    // size; false, with the errors in errors(), when it does not load.
    bool loadSnippet(const QByteArray& source);

    // Loads the component at `url` with those of `properties` that its root declares, and shows it
    // at `size`; false, with the errors in errors(), when it does not load.
    bool load(const QUrl& url, const QVariantMap& properties, QSize size);

    QQmlEngine& engine() { return *engine_; }
    QQuickWindow& window() { return *window_; }
    QQuickItem* root() const { return root_; }
    QString errors() const { return errors_; }

    // A QML singleton of the Zelvi module, as this engine made it.
    QObject* singleton(const char* name);

    // The window's current picture, after any pending change has been drawn.
    QImage grab();

    // The colour drawn at `point`, in `item`'s coordinates, in the current picture.
    QColor colorAt(const QQuickItem* item, QPointF point);

private:
    bool create(QQmlComponent& component, const QVariantMap& properties);
    bool show(QSize size);

    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ { nullptr };
    QString errors_;
};

// The name assistive technology reads for the item (its Accessible.name, or what its role gives).
QString accessibleName(QQuickItem* item);

// The colour of the pixel at (x, y) in points, whatever the image's device pixel ratio.
QColor pixelAt(const QImage& image, double x, double y);

// A colour written as RRGGBBAA, the way the palette tables write them.
QColor rgba(const char* rrggbbaa);

// `top` laid over the opaque `bottom`, as the renderer blends it.
QColor over(QColor top, QColor bottom);

// Whether two opaque colours differ by at most `tolerance` in each channel (blending rounds).
bool near(QColor actual, QColor expected, int tolerance);

} // namespace zelvi::test
