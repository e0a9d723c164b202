// Files on the Linux desktop: the pickers through the desktop portal's file chooser (or Qt's
// dialog), revealing a path through the file manager's D-Bus interface
// (org.freedesktop.FileManager1), opening with the desktop's default handler. Linux has no share
// sheet and no photo library.
#pragma once

#include "shell/files.h"
#include "shell/linux/portal_file_chooser.h"

#include <QDBusConnection>
#include <QObject>

namespace zelvi::shell {

class LinuxFiles final : public QObject, public Files {
    Q_OBJECT
public:
    // How long a file manager may take to answer before the default handler opens the folder.
    static constexpr int kRevealTimeoutMs = 3000;

    explicit LinuxFiles(const QDBusConnection& sessionBus, QObject* parent = nullptr);

    void pickPhotos(
        const std::string& title, int maxCount, std::function<void(std::vector<PickedPhoto>)> done) override;
    void pickFiles(const std::string& title, int maxCount,
        std::function<void(std::vector<PlatformFile>, std::string)> done) override;
    zelvipipe::Result<PlatformFile> openURI(const std::string& uri) override;
    void shareText(const std::string&) override { }
    void shareFiles(const std::vector<ShareFile>&) override { }
    void saveToPhotos(const ShareFile& file, std::function<void(bool, std::string)> done) override;
    void reveal(const std::string& path) override;
    void open(const std::string& path) override;

    // A local file as the pickers hand it over; nothing for what is not a readable regular file.
    static std::optional<PlatformFile> platformFile(const std::string& path);

private:
    QDBusConnection bus_;
    PortalFileChooser chooser_;
};

} // namespace zelvi::shell
