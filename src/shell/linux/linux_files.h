// Files on the Linux desktop: revealing a path through the file manager's D-Bus interface
// (org.freedesktop.FileManager1), opening with the desktop's default handler. Linux has no share
// sheet and no photo library.
//
// FIXME: the pickers answer with nothing until the composer brings the portal's file chooser.
#pragma once

#include "shell/files.h"

#include <QDBusConnection>
#include <QObject>

namespace zelvi::shell {

class LinuxFiles final : public QObject, public Files {
    Q_OBJECT
public:
    explicit LinuxFiles(const QDBusConnection& sessionBus, QObject* parent = nullptr);

    void pickPhotos(int maxCount, std::function<void(std::vector<PickedPhoto>)> done) override;
    void pickFiles(int maxCount, std::function<void(std::vector<PlatformFile>, std::string)> done) override;
    zelvipipe::Result<PlatformFile> openURI(const std::string& uri) override;
    void shareText(const std::string&) override { }
    void shareFiles(const std::vector<ShareFile>&) override { }
    void saveToPhotos(const ShareFile& file, std::function<void(bool, std::string)> done) override;
    void reveal(const std::string& path) override;
    void open(const std::string& path) override;

private:
    QDBusConnection bus_;
};

} // namespace zelvi::shell
