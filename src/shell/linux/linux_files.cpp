/*
 * Turns paths from the file chooser into file records or loaded photos, and hands paths to the
 * desktop to show or open. Picking and revealing are asynchronous: the call returns at once, and
 * the result arrives in a callback. Both pickers pass each path through platformFile, which
 * filters out what cannot be sent.
 */
#include "shell/linux/linux_files.h"

#include "zelvipipe/byte_source.h"
#include "zelvipipe/filestore.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

#include <sys/stat.h>

namespace zelvi::shell {

namespace {

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a path is shown in when no file manager can select it: itself, or its parent.
QUrl folderOf(const QString& path)
{
    const QFileInfo info(path);
    return QUrl::fromLocalFile(info.isDir() ? path : info.path());
}

} // namespace

LinuxFiles::LinuxFiles(const QDBusConnection& sessionBus, QObject* parent)
    : QObject(parent)
    , bus_(sessionBus)
    , chooser_(sessionBus)
{
}

// stat follows symbolic links, so a link to a regular file is accepted, while folders, devices and
// missing paths give nothing.
std::optional<PlatformFile> LinuxFiles::platformFile(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    PlatformFile f;
    f.Name = baseName(path);
    f.Size = static_cast<std::int64_t>(st.st_size);
    f.MIME = zelvipipe::GuessMIME(f.Name);
    f.ModUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // Nothing is opened until Open is called, and each call opens the file anew. Size and ModUnix
    // date from the stat above, so the content may have changed by then. The path is copied
    // because the closure outlives this call.
    f.Open = [path]() -> zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>> {
        auto src = zelvipipe::FileSource::open(path);
        if (!src)
            return std::unexpected(src.error());
        return std::unique_ptr<zelvipipe::ReadCloser>(std::move(*src));
    };
    return f;
}

// Loads each chosen photo whole into memory. The chooser's error text is not passed on, so
// cancelling and failing both end in whatever photos were read, possibly none.
void LinuxFiles::pickPhotos(const std::string& title, int maxCount, std::function<void(std::vector<PickedPhoto>)> done)
{
    chooser_.chooseFiles(QString::fromStdString(title), true,
        [maxCount, done = std::move(done)](std::vector<std::string> paths, const std::string&) {
            std::vector<PickedPhoto> photos;
            for (const auto& path : paths) {
                // The limit counts accepted photos, not paths: with maxCount 2 and three paths of
                // which the first is unreadable, the second and third are returned.
                if (static_cast<int>(photos.size()) >= maxCount)
                    break;
                auto file = platformFile(path);
                QFile in(QString::fromStdString(path));
                if (!file || !in.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray data = in.readAll();
                photos.push_back(
                    PickedPhoto { zelvipipe::Bytes(data.begin(), data.end()), file->Name, file->MIME, file->ModUnix });
            }
            done(std::move(photos));
        });
}

void LinuxFiles::pickFiles(
    const std::string& title, int maxCount, std::function<void(std::vector<PlatformFile>, std::string)> done)
{
    chooser_.chooseFiles(QString::fromStdString(title), false,
        [maxCount, done = std::move(done)](std::vector<std::string> paths, std::string error) {
            std::vector<PlatformFile> files;
            for (const auto& path : paths) {
                if (static_cast<int>(files.size()) >= maxCount)
                    break;
                if (auto f = platformFile(path))
                    files.push_back(std::move(*f));
            }
            // The error travels beside the list, so the caller can tell a failed dialog from an
            // empty choice.
            done(std::move(files), std::move(error));
        });
}

zelvipipe::Result<PlatformFile> LinuxFiles::openURI(const std::string& uri)
{
    // Only local files are sent; fetching a dropped web link is not this program's job.
    return zelvipipe::fail("no handler for " + uri);
}

void LinuxFiles::saveToPhotos(const ShareFile&, std::function<void(bool, std::string)> done)
{
    // Queued, so done never runs before saveToPhotos has returned.
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(false, "no photo library"); }, Qt::QueuedConnection);
}

void LinuxFiles::reveal(const std::string& path)
{
    const QString p = QString::fromStdString(path);
    // Without a bus there is no file manager to ask, so the folder is opened directly.
    if (!bus_.isConnected()) {
        QDesktopServices::openUrl(folderOf(p));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes URIs, not paths, so the path is percent-encoded: a space becomes %20. The
    // empty string is the startup id.
    call << QStringList { QString::fromUtf8(QUrl::fromLocalFile(p).toEncoded()) } << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kRevealTimeoutMs), this);
    // Without a file manager on the bus, or one that does not answer, the folder opens with the
    // default handler instead.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [p](QDBusPendingCallWatcher* w) {
        if (w->isError())
            QDesktopServices::openUrl(folderOf(p));
        // Deleted later because the watcher is still emitting its own signal here.
        w->deleteLater();
    });
}

void LinuxFiles::open(const std::string& path)
{
    // fromLocalFile keeps characters such as '#' and '?' in the file name, where parsing the text
    // as a URL would split it there.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace zelvi::shell
