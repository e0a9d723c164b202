#include "shell/linux/qt_clipboard.h"

#include "zelvipipe/debug_log.h"
#include "zelvipipe/mono_clock.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <chrono>
#include <string>

namespace zelvi::shell {

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kQtImage = QStringLiteral("application/x-qt-image");
const QString kUriList = QStringLiteral("text/uri-list");
const QString kSecretHint = QStringLiteral("x-kde-passwordManagerHint");
// The same names as the X11 selection's targets spell them, converted once.
const std::string kQtImageTarget = kQtImage.toStdString();
const std::string kUriListTarget = kUriList.toStdString();
const std::string kSecretHintTarget = kSecretHint.toStdString();
// An owner that has not answered by then is read through Qt instead.
constexpr auto kPeekLimit = std::chrono::milliseconds(1000);

bool offers(const std::vector<std::string>& targets, std::string_view prefix, bool whole = true)
{
    for (const auto& t : targets)
        if (whole ? t == prefix : t.starts_with(prefix))
            return true;
    return false;
}

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// The image format to read: PNG when offered, else the first image format Qt can decode.
QString imageFormatOf(const QStringList& formats)
{
    if (formats.contains(kPng))
        return kPng;
    // Asking the image plug-ins takes about a millisecond; their answer does not change.
    static const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
    for (const QString& f : formats)
        if (f.startsWith("image/") && decodable.contains(f.toLatin1()))
            return f;
    return {};
}

ClipImage failed(const char* why)
{
    ClipImage out;
    out.Error = why;
    return out;
}

ClipImage pngFrom(const QImage& image)
{
    if (image.isNull())
        return failed("the clipboard's image cannot be read");
    if (qint64(image.width()) * image.height() > QtClipboard::kMaxImagePixels)
        return failed("the clipboard's image is too large");
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    if (!image.save(&buf, "PNG"))
        return failed("the clipboard's image cannot be encoded");
    ClipImage out;
    out.PNG.assign(png.begin(), png.end());
    out.OK = true;
    out.Width = image.width();
    out.Height = image.height();
    return out;
}

// A PNG is handed on as it is once its header says it fits; anything else is decoded first.
ClipImage pngFrom(QByteArray data, const QString& format)
{
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, format.mid(6).toLatin1());
    const QSize size = reader.size();
    if (!reader.canRead() || (format == kPng && !size.isValid()))
        return failed("the clipboard's image cannot be read");
    if (size.isValid() && qint64(size.width()) * size.height() > QtClipboard::kMaxImagePixels)
        return failed("the clipboard's image is too large");
    if (format != kPng)
        return pngFrom(reader.read());
    ClipImage out;
    out.PNG.assign(data.begin(), data.end());
    out.OK = true;
    out.Width = size.width();
    out.Height = size.height();
    return out;
}

} // namespace

QtClipboard::QtClipboard(QObject* parent)
    : QObject(parent)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        x11_ = X11SelectionReader::open();
        x11Owner_ = X11SelectionOwner::open();
    }
    if (auto* c = clipboard())
        connect(
            c, &QClipboard::dataChanged, this,
            [this] {
                ++count_;
                forget();
                if (handler_)
                    handler_();
            },
            Qt::DirectConnection);
    else
        count_ = -1;
}

QtClipboard::~QtClipboard()
{
    converters_.joinAll();
}

void QtClipboard::forget()
{
    contents_ = nullptr;
    formats_.reset();
    peeked_ = false;
    peek_.reset();
}

const QStringList& QtClipboard::formats()
{
    if (!formats_) {
        const QMimeData* md = contents();
        formats_ = md ? md->formats() : QStringList();
    }
    return *formats_;
}

const X11SelectionReader::Contents* QtClipboard::peek()
{
    auto* c = clipboard();
    if (!x11_ || !c || c->ownsClipboard())
        return nullptr;
    if (!peeked_) {
        peeked_ = true;
        const auto started = std::chrono::steady_clock::now();
        peek_ = x11_->read(kPeekLimit);
        if (zelvipipe::debugEnabled())
            zelvipipe::debugLog("clip: t=", zelvipipe::monoNanos(started), " peeked ",
                peek_ ? static_cast<int>(peek_->Targets.size()) : -1, " targets",
                peek_ && peek_->Text ? " and the text" : "", " in ", zelvipipe::microsSince(started), " us");
    }
    return peek_ ? &*peek_ : nullptr;
}

const QMimeData* QtClipboard::contents()
{
    if (!contents_)
        if (auto* c = clipboard())
            contents_ = c->mimeData();
    return contents_;
}

void QtClipboard::readSecret(std::function<void(bool)> done)
{
    if (const auto* p = peek(); p && !offers(p->Targets, kSecretHintTarget)) {
        done(false);
        return;
    }
    const QMimeData* md = contents();
    done(md && formats().contains(kSecretHint) && md->data(kSecretHint).trimmed() == "secret");
}

void QtClipboard::readFiles(std::function<void(std::vector<std::string>)> done)
{
    std::vector<std::string> urls;
    if (const auto* p = peek(); p && !offers(p->Targets, kUriListTarget)) {
        done(std::move(urls));
        return;
    }
    if (const QMimeData* md = contents(); md && formats().contains(kUriList))
        for (const QUrl& u : md->urls())
            if (u.isLocalFile())
                urls.push_back(u.toString(QUrl::FullyEncoded).toStdString());
    done(std::move(urls));
}

void QtClipboard::readImage(std::function<void(ClipImage)> done)
{
    if (const auto* p = peek(); p && !offers(p->Targets, "image/", false) && !offers(p->Targets, kQtImageTarget)) {
        done({});
        return;
    }
    const QMimeData* md = contents();
    const QString format = md ? imageFormatOf(formats()) : QString();
    if (!format.isEmpty()) {
        // The transfer from the clipboard's owner; the conversion runs elsewhere.
        const auto started = std::chrono::steady_clock::now();
        QByteArray data = md->data(format);
        if (zelvipipe::debugEnabled())
            zelvipipe::debugLog("clip: t=", zelvipipe::monoNanos(started), " image fetched (", data.size(),
                " bytes of ", format.toStdString(), ") in ", zelvipipe::microsSince(started), " us on the UI thread");
        convertElsewhere([data = std::move(data), format] { return pngFrom(data, format); }, std::move(done));
        return;
    }
    // Only as a decoded image (an application of this process that copied a QImage, say). Not
    // hasImage(): on another program's clipboard it asks every image plug-in, for a millisecond or
    // more, after each copy of a text.
    if (!md || !formats().contains(kQtImage)) {
        done({});
        return;
    }
    convertElsewhere([image = qvariant_cast<QImage>(md->imageData())] { return pngFrom(image); }, std::move(done));
}

void QtClipboard::convertElsewhere(std::function<ClipImage()> convert, std::function<void(ClipImage)> done)
{
    converters_.spawn([this, convert = std::move(convert), done = std::move(done)]() mutable {
        zelvipipe::nameThisThread("zelvi-clipimage");
        ClipImage out = convert();
        // done goes back with the result: what it holds is let go of on the UI thread.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); },
            Qt::QueuedConnection);
    });
}

void QtClipboard::readItems(std::function<void(std::vector<ClipItem>, std::string)> done)
{
    const QMimeData* md = contents();
    if (!md) {
        done({}, "no clipboard");
        return;
    }
    ClipItem item;
    for (const QString& format : formats()) {
        if (format == kQtImage)
            continue; // Qt's own decoded form of an image offered in another format as well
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
    if (const auto* p = peek(); p && p->Text) {
        done(*p->Text);
        return;
    }
    const QMimeData* md = contents();
    done(md ? md->text().toStdString() : std::string());
}

void QtClipboard::writeText(const std::string& text)
{
    const auto offered = x11Owner_ ? x11Owner_->offer(text) : X11SelectionOwner::Offer::CannotServe;
    if (offered == X11SelectionOwner::Offer::Taken) {
        ++count_;
        forget();
        if (handler_)
            handler_();
        return;
    }
    // Another program copied meanwhile: its copy is the newer one and stays.
    if (offered == X11SelectionOwner::Offer::TakenByAnother)
        return;
    if (auto* c = clipboard())
        c->setText(QString::fromStdString(text));
}

void QtClipboard::writeImage(const zelvipipe::Bytes& png)
{
    auto* c = clipboard();
    QByteArray bytes(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
    // Only the header is checked: decoding a large image here would hold up the UI thread.
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, "png");
    const QSize size = reader.size();
    if (!c || !reader.canRead() || !size.isValid() || qint64(size.width()) * size.height() > kMaxImagePixels)
        return;
    buf.close();
    auto* md = new QMimeData;
    md->setData(kPng, bytes);
    c->setMimeData(md);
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
