// The actions on feed entries (copy back to the clipboard, save an image to the photo library,
// share) and opening the receive folder. Each reports its own outcome by toast.
#include "app/image_kind.h"
#include "app/zelvi_app.h"

#include "locales/messages.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/fs_util.h"

#include <QPointer>

#include <fstream>
#include <iterator>

namespace zelvi {

namespace {

// The whole file; empty when it cannot be read.
zelvipipe::Bytes readImageFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    zelvipipe::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {};
    return data;
}

} // namespace

std::optional<feedItem> ZelviApp::feedEntry(const QString& id) const
{
    const std::string key = id.toStdString();
    if (feed_)
        for (const auto& item : *feed_)
            if (item.ID == key)
                return item;
    return std::nullopt;
}

void ZelviApp::copyFeedItem(const feedItem& item)
{
    if (item.Kind == "text") {
        writeLocalClipboardText(item.Text);
        haptic(7);
        toaster_->show(ToastType::Success, CopiedToast(scope()));
        return;
    }
    if (item.Path.empty())
        return;
    if (isImageFeedItem(item)) {
        if (auto png = readImageFile(item.Path); !png.empty()) {
            writeLocalClipboardImage(std::move(png));
            haptic(7);
            toaster_->show(ToastType::Success, CopiedImageToast(scope()));
            return;
        }
    }
    // Also an image that cannot be read goes as a file: the clipboard then says what it can.
    QPointer<ZelviApp> self(this);
    writeLocalClipboardFiles({ item.Path }, [self](const std::string& error) {
        if (!self)
            return;
        if (!error.empty()) {
            self->toaster_->show(ToastType::Error, ErrFailed(self->scope()));
            return;
        }
        self->haptic(7);
        self->toaster_->show(ToastType::Success, CopiedFileToast(self->scope()));
    });
}

void ZelviApp::saveFeedImageToPhotos(const feedItem& item)
{
    if (item.Path.empty())
        return;
    QPointer<ZelviApp> self(this);
    shell_.files->saveToPhotos(shell::ShareFile { item.Path, item.Title, zelvipipe::GuessMIME(item.Path) },
        [self](bool saved, const std::string& error) {
            if (!self)
                return;
            if (!saved || !error.empty()) {
                self->haptic(9);
                self->toaster_->show(ToastType::Error, ErrFailed(self->scope()));
                return;
            }
            self->haptic(7);
            self->toaster_->show(ToastType::Success, SavedPhotoToast(self->scope()));
        });
}

void ZelviApp::shareFeedItem(const feedItem& item)
{
    if (item.Kind == "text")
        shell_.files->shareText(item.Text);
    else if (!item.Path.empty())
        shell_.files->shareFiles({ shell::ShareFile { item.Path, item.Title, zelvipipe::GuessMIME(item.Path) } });
}

void ZelviApp::openReceiveFolder()
{
    const std::string dir = receiveDir();
    (void)zelvipipe::makeDirectories(dir, 0755); // a folder that cannot be made is still asked for
    if (shell_.env->isDesktop())
        shell_.files->reveal(dir);
    else
        shell_.files->open(dir);
}

void ZelviApp::copyFeedItem(const QString& id)
{
    if (auto item = feedEntry(id))
        copyFeedItem(*item);
}

void ZelviApp::saveFeedImageToPhotos(const QString& id)
{
    if (auto item = feedEntry(id))
        saveFeedImageToPhotos(*item);
}

void ZelviApp::shareFeedItem(const QString& id)
{
    if (auto item = feedEntry(id))
        shareFeedItem(*item);
}

} // namespace zelvi
