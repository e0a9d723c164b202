#include "app/file_url.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace zelvi {

std::optional<std::string> fileURLToPath(std::string_view uri)
{
    const QUrl url(QString::fromUtf8(uri.data(), static_cast<qsizetype>(uri.size())));
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Decoding the encoded form ourselves gives the exact bytes, also for names that are not
    // valid UTF-8, which QUrl's own decoding would not keep.
    const QByteArray decoded = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    std::string path(decoded.constData(), static_cast<std::size_t>(decoded.size()));
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':')
        return path.substr(1); // a drive letter, as in /D:/Users
    return path;
}

} // namespace zelvi
