#include "shell/linux/linux_files.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

namespace zelvi::shell {

LinuxFiles::LinuxFiles(const QDBusConnection& sessionBus, QObject* parent)
    : QObject(parent)
    , bus_(sessionBus)
{
}

void LinuxFiles::pickPhotos(int, std::function<void(std::vector<PickedPhoto>)> done)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done({}); }, Qt::QueuedConnection);
}

void LinuxFiles::pickFiles(int, std::function<void(std::vector<PlatformFile>, std::string)> done)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done({}, {}); }, Qt::QueuedConnection);
}

zelvipipe::Result<PlatformFile> LinuxFiles::openURI(const std::string& uri)
{
    return zelvipipe::fail("no handler for " + uri);
}

void LinuxFiles::saveToPhotos(const ShareFile&, std::function<void(bool, std::string)> done)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(false, "no photo library"); }, Qt::QueuedConnection);
}

void LinuxFiles::reveal(const std::string& path)
{
    const QString p = QString::fromStdString(path);
    const QUrl url = QUrl::fromLocalFile(p);
    if (bus_.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList { url.toString() } << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 3000), this);
        // Without a file manager on the bus, the folder opens with the default handler instead.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [p](QDBusPendingCallWatcher* w) {
            if (w->isError())
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(p).isDir() ? p : QFileInfo(p).path()));
            w->deleteLater();
        });
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(p).isDir() ? p : QFileInfo(p).path()));
}

void LinuxFiles::open(const std::string& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace zelvi::shell
