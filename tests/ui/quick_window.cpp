/*
 * Builds a QML root item, shows it in a window and reads colours back from the rendered picture.
 * Both load methods go through create(), which sets root_ or errors_, and then show(), which puts
 * the root in the window and waits until it is exposed. After that colorAt() maps an item's point
 * to the scene, grabs a new picture and samples it. The free functions below turn palette text
 * into colours and compare them with some tolerance.
 */
#include "quick_window.h"

#include "ui/icon_provider.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <cstdlib>

namespace zelvi::test {

// Searches depth first with the root itself included, so with duplicate names the first in child
// order wins.
QQuickItem* findItem(QQuickItem* root, const QString& objectName)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == objectName) {
        return root;
    }
    for (auto* child : root->childItems()) {
        if (auto* found = findItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

QuickWindow::QuickWindow()
    : engine_(std::make_unique<QQmlEngine>())
    , window_(std::make_unique<QQuickWindow>())
{
    // Files on disk import the module from the resources.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    installIconProvider(*engine_);
}

QuickWindow::~QuickWindow()
{
    // setParentItem gives the root a visual parent but no owner, so it is deleted here. The order
    // is root, window, then the engine as a member, because QML objects must not outlive their
    // engine.
    delete root_;
    window_.reset();
}

bool QuickWindow::loadSnippet(const QByteArray& source)
{
    QQmlComponent component(engine_.get());
    component.setData(source, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
    // The && matters: root_ is null until create() succeeds. Fractional sizes round up, so 240.5
    // gives a window 241 wide.
    return create(component, {}) && show(QSize(qCeil(root_->width()), qCeil(root_->height())));
}

bool QuickWindow::load(const QUrl& url, const QVariantMap& properties, QSize size)
{
    QQmlComponent component(engine_.get(), url);
    return create(component, properties) && show(size);
}

bool QuickWindow::create(QQmlComponent& component, const QVariantMap& properties)
{
    // Creation is split in two so that the properties are in place before bindings are first
    // evaluated and Component.onCompleted runs. Names the root does not declare are filtered out,
    // since setting them would be an error.
    std::unique_ptr<QObject> object(component.beginCreate(engine_->rootContext()));
    if (object) {
        QVariantMap declared;
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            if (object->metaObject()->indexOfProperty(it.key().toUtf8().constData()) >= 0) {
                declared.insert(it.key(), it.value());
            }
        }
        component.setInitialProperties(object.get(), declared);
        component.completeCreate();
    }
    root_ = qobject_cast<QQuickItem*>(object.get());
    if (!root_ || component.isError()) {
        root_ = nullptr;
        errors_ = component.errorString();
        if (errors_.isEmpty()) {
            errors_ = QStringLiteral("the component's root is not an Item");
        }
        return false;
    }
    // From here root_ owns the object, and the destructor deletes it. On the failure path above,
    // the unique_ptr still does.
    object.release();
    return true;
}

bool QuickWindow::show(QSize size)
{
    root_->setParentItem(window_->contentItem());
    root_->setSize(size);
    window_->resize(size);
    window_->show();
    return QTest::qWaitForWindowExposed(window_.get());
}

QObject* QuickWindow::singleton(const char* name)
{
    // Singletons written in QML have no type id to look them up by on this Qt, so ask QML itself.
    QQmlComponent component(engine_.get());
    component.setData(QStringLiteral("import QtQml\nimport Zelvi\nQtObject { property QtObject value: %1 }")
                          .arg(QLatin1String(name))
                          .toUtf8(),
        QUrl(QStringLiteral("qrc:/test/Singleton.qml")));
    // The holder is only a way to reach the singleton. It is deleted on return, while the
    // singleton lives on with the engine.
    std::unique_ptr<QObject> holder(component.create());
    return holder ? holder->property("value").value<QObject*>() : nullptr;
}

QImage QuickWindow::grab()
{
    QQuickTest::qWaitForPolish(window_.get());
    return window_->grabWindow();
}

QColor QuickWindow::colorAt(const QQuickItem* item, QPointF point)
{
    const auto scene = item->mapToScene(point);
    return pixelAt(grab(), scene.x(), scene.y());
}

QString accessibleName(QQuickItem* item)
{
    QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

QColor pixelAt(const QImage& image, double x, double y)
{
    const double ratio = image.devicePixelRatio();
    // With a ratio of 1.5, x = 10.5 becomes 15.75 and so pixel 15.
    return image.pixelColor(qFloor(x * ratio), qFloor(y * ratio));
}

QColor rgba(const char* rrggbbaa)
{
    const auto v = std::strtoul(rrggbbaa, nullptr, 16);
    return QColor(int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF));
}

QColor over(QColor top, QColor bottom)
{
    const double a = top.alphaF();
    // Adding 0.5 before the cut to int rounds to the nearest value.
    const auto mix = [a](int t, int b) { return int(t * a + b * (1 - a) + 0.5); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

bool near(QColor actual, QColor expected, int tolerance)
{
    // Alpha gets no tolerance: it must match exactly.
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance && actual.alpha() == expected.alpha();
}

} // namespace zelvi::test
