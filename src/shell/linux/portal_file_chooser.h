// Asking the user for files on the Linux desktop: the desktop portal's file chooser
// (org.freedesktop.portal.FileChooser.OpenFile, which every current desktop offers and which
// shows that desktop's own dialog), else Qt's file dialog in a widget application. The answer is
// the chosen local paths, an empty list when the user cancelled, or an error text.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace zelvi::shell {

class PortalFileChooser final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::vector<std::string> paths, std::string error)>;

    explicit PortalFileChooser(const QDBusConnection& sessionBus, QObject* parent = nullptr);

    // Several existing files; with imagesOnly, offers images only. done runs once, later, on the
    // UI thread, unless this object goes first.
    void chooseFiles(const QString& title, bool imagesOnly, Done done);

    // The local paths of the portal's "uris" result; URIs that are not file URLs are dropped.
    static std::vector<std::string> localPaths(const QStringList& uris);

private:
    void fallBack(const QString& title, bool imagesOnly, Done done);

    QDBusConnection bus_;
    unsigned serial_ { 0 };
};

} // namespace zelvi::shell
