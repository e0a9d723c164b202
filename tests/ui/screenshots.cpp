// ui_screenshots: renders a QML component of the UI offscreen to PNG files, one per size, palette
// and language, at one scale factor per run. scripts/screenshots runs it over the review set.
//
// The root may declare any of these properties, which are then set before it first renders:
//   language   string        the BCP 47 tag being rendered ("en", "zh-Hans")
//   catalog    object        every plain catalog text in that language, by key
//   iconNames  list<string>  the Lucide icons compiled into the resources
// The palette is set through Theme.dark.
#include "offscreen_env.h"
#include "quick_window.h"

#include "locales/catalog_scope.h"
#include "locales/messages.h"
#include "ui/tray_icon.h"
#include "ui/ui_font.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickImageProvider>
#include <QStyleHints>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr auto kUsage = R"(usage: ui_screenshots --qml FILE|URL --out DIR [options]

  --qml FILE|URL   the component to render: a file, or qrc:/Zelvi/NAME.qml from the module
  --out DIR        where the PNG files go (created when missing)
  --name NAME      the files' prefix (default: the component's base name)
  --size WxH       a size in points; repeatable (default 430x540)
  --palette P      light or dark; repeatable (default both)
  --lang TAG       a language tag; repeatable (default en)
  --scale S        the scale factor, as QT_SCALE_FACTOR takes it (default 1)

Files are named NAME-WxH-PALETTE-LANG@Sx.png.
)";

struct Options {
    std::string qml;
    std::string out;
    std::string name;
    std::vector<QSize> sizes;
    std::vector<std::string> palettes;
    std::vector<std::string> languages;
    std::string scale { "1" };
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--qml") {
            options.qml = value;
        } else if (flag == "--out") {
            options.out = value;
        } else if (flag == "--name") {
            options.name = value;
        } else if (flag == "--scale") {
            options.scale = value;
        } else if (flag == "--palette" && (value == "light" || value == "dark")) {
            options.palettes.push_back(value);
        } else if (flag == "--lang") {
            options.languages.push_back(value);
        } else if (flag == "--size") {
            int width = 0;
            int height = 0;
            if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
                return false;
            }
            options.sizes.emplace_back(width, height);
        } else {
            return false;
        }
    }
    if (options.sizes.empty()) {
        options.sizes.emplace_back(430, 540);
    }
    if (options.palettes.empty()) {
        options.palettes = { "light", "dark" };
    }
    if (options.languages.empty()) {
        options.languages = { "en" };
    }
    return !options.qml.empty() && !options.out.empty();
}

// image://tray/APPEARANCE/PEERS ("light" or "dark", "peers" or "none"): the tray icon as the tray
// would show it, so that a page can lay it on panel colours.
class TrayIconProvider final : public QQuickImageProvider {
public:
    TrayIconProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        const int edge = requestedSize.width() > 0 ? requestedSize.width() : 22;
        const auto image
            = zelvi::drawTrayIcon(edge, id.startsWith(QLatin1String("dark")), id.endsWith(QLatin1String("peers")));
        if (size) {
            *size = image.size();
        }
        return image;
    }
};

QVariantMap catalogFor(const std::string& language)
{
    const zelvi::BasicCatalogScope scope(language);
    QVariantMap texts;
    for (std::size_t i = 0; i < zelvi::kPlainCount; ++i) {
        const auto key = static_cast<zelvi::PlainKey>(i);
        const auto name = zelvi::plainKeyName(key);
        texts.insert(
            QString::fromUtf8(name.data(), qsizetype(name.size())), QString::fromStdString(zelvi::textFor(scope, key)));
    }
    return texts;
}

QUrl componentUrl(const std::string& qml)
{
    const auto text = QString::fromStdString(qml);
    return text.contains(QLatin1String(":/")) ? QUrl(text) : QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    zelvi::test::OffscreenEnvironment environment(options.scale.c_str());
    QGuiApplication app(argc, argv);
    zelvi::applyUiFont();
    // A steady text cursor, so that the same page gives the same picture every time.
    QGuiApplication::styleHints()->setCursorFlashTime(0);

    const auto url = componentUrl(options.qml);
    const auto name
        = options.name.empty() ? QFileInfo(url.path()).baseName().toLower() : QString::fromStdString(options.name);
    const QDir out(QString::fromStdString(options.out));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "ui_screenshots: cannot create %s\n", options.out.c_str());
        return 1;
    }
    QStringList iconNames;
    for (const auto& file : QDir(QStringLiteral(":/icons")).entryList({ QStringLiteral("*.svg") })) {
        iconNames << file.chopped(4);
    }

    for (const auto& language : options.languages) {
        QLocale::setDefault(QLocale(QString::fromStdString(language)));
        const QVariantMap properties {
            { QStringLiteral("language"), QString::fromStdString(language) },
            { QStringLiteral("catalog"), catalogFor(language) },
            { QStringLiteral("iconNames"), iconNames },
        };
        for (const auto& palette : options.palettes) {
            for (const auto size : options.sizes) {
                zelvi::test::QuickWindow view;
                view.engine().addImageProvider(QStringLiteral("tray"), new TrayIconProvider);
                auto* theme = view.singleton("Theme");
                if (theme) {
                    theme->setProperty("dark", palette == "dark");
                }
                if (!theme || !view.load(url, properties, size)) {
                    std::fprintf(stderr, "ui_screenshots: %s does not load: %s\n", qPrintable(url.toString()),
                        qPrintable(view.errors()));
                    return 1;
                }
                const auto file
                    = out.filePath(QStringLiteral("%1-%2x%3-%4-%5@%6x.png")
                                       .arg(name)
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(QString::fromStdString(palette), QString::fromStdString(language),
                                           QString::fromStdString(options.scale)));
                if (!view.grab().save(file)) {
                    std::fprintf(stderr, "ui_screenshots: cannot write %s\n", qPrintable(file));
                    return 1;
                }
                std::printf("%s\n", qPrintable(file));
            }
        }
    }
    return 0;
}
