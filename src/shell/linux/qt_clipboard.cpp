#include "shell/linux/qt_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace zelvi::shell {

namespace {

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

QtClipboard::QtClipboard(QObject* parent)
    : QObject(parent)
{
    if (auto* c = clipboard())
        connect(
            c, &QClipboard::dataChanged, this,
            [this] {
                ++count_;
                if (handler_)
                    handler_();
            },
            Qt::DirectConnection);
    else
        count_ = -1;
}

void QtClipboard::readSecret(std::function<void(bool)> done)
{
    static const QString kHint = QStringLiteral("x-kde-passwordManagerHint");
    auto* c = clipboard();
    const QMimeData* md = c ? c->mimeData() : nullptr;
    done(md && md->hasFormat(kHint) && md->data(kHint).trimmed() == "secret");
}

void QtClipboard::readFiles(std::function<void(std::vector<std::string>)> done)
{
    std::vector<std::string> urls;
    if (auto* c = clipboard(); c && c->mimeData() && c->mimeData()->hasUrls())
        for (const QUrl& u : c->mimeData()->urls())
            if (u.isLocalFile())
                urls.push_back(u.toString(QUrl::FullyEncoded).toStdString());
    done(std::move(urls));
}

void QtClipboard::readImage(std::function<void(ClipImage)> done)
{
    ClipImage out;
    auto* c = clipboard();
    const QMimeData* md = c ? c->mimeData() : nullptr;
    if (!md || !md->hasImage()) {
        done(out);
        return;
    }
    const QImage image = qvariant_cast<QImage>(md->imageData());
    if (image.isNull()) {
        out.Error = "the clipboard's image cannot be read";
    } else if (qint64(image.width()) * image.height() > kMaxImagePixels) {
        out.Error = "the clipboard's image is too large";
    } else {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (image.save(&buf, "PNG")) {
            out.PNG.assign(png.begin(), png.end());
            out.OK = true;
            out.Width = image.width();
            out.Height = image.height();
        } else {
            out.Error = "the clipboard's image cannot be encoded";
        }
    }
    done(std::move(out));
}

void QtClipboard::readItems(std::function<void(std::vector<ClipItem>, std::string)> done)
{
    auto* c = clipboard();
    const QMimeData* md = c ? c->mimeData() : nullptr;
    if (!md) {
        done({}, "no clipboard");
        return;
    }
    ClipItem item;
    for (const QString& format : md->formats()) {
        const QByteArray data = md->data(format);
        item.push_back(ClipRepresentation { format.toStdString(), zelvipipe::Bytes(data.begin(), data.end()) });
    }
    std::vector<ClipItem> items;
    if (!item.empty())
        items.push_back(std::move(item));
    done(std::move(items), {});
}

void QtClipboard::readText(std::function<void(std::string)> done)
{
    auto* c = clipboard();
    done(c ? c->text().toStdString() : std::string());
}

void QtClipboard::writeText(const std::string& text)
{
    if (auto* c = clipboard())
        c->setText(QString::fromStdString(text));
}

void QtClipboard::writeImage(const zelvipipe::Bytes& png)
{
    auto* c = clipboard();
    const QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
    if (!c || image.isNull())
        return;
    c->setImage(image);
}

void QtClipboard::writeFiles(const std::vector<std::string>& paths, std::function<void(std::string)> done)
{
    auto* c = clipboard();
    if (!c) {
        if (done)
            done("no clipboard");
        return;
    }
    auto* md = new QMimeData;
    QList<QUrl> urls;
    QByteArray gnome = "copy";
    QStringList plain;
    for (const auto& p : paths) {
        const QUrl u = QUrl::fromLocalFile(QString::fromStdString(p));
        urls << u;
        gnome += "\n" + u.toEncoded();
        plain << QString::fromStdString(p);
    }
    md->setUrls(urls);
    // File managers of GNOME and its relatives paste files from this form.
    md->setData("x-special/gnome-copied-files", gnome);
    md->setText(plain.join('\n'));
    c->setMimeData(md);
    if (done)
        done({});
}

} // namespace zelvi::shell
