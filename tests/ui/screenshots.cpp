// ui_screenshots: renders a QML component of the UI, or the real surface in a made-up state,
// offscreen to PNG files, one per size, palette and language, at one scale factor per run.
// scripts/screenshots runs it over the review set.
//
// A component's root may declare any of these properties, which are then set before it first
// renders:
//   language   string        the BCP 47 tag being rendered ("en", "zh-Hans")
//   catalog    object        every plain catalog text in that language, by key
//   iconNames  list<string>  the Lucide icons compiled into the resources
// The palette is set through Theme.dark.
#include "offscreen_env.h"
#include "quick_window.h"
#include "surface_stage.h"

#include "app/transfer_rate.h"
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr auto kUsage = R"(usage: ui_screenshots (--qml FILE|URL | --surface STATE...) --out DIR [options]

  --qml FILE|URL   the component to render: a file, or qrc:/Zelvi/NAME.qml from the module
  --surface STATE  the surface on the fake shell in a state; repeatable: searching (no peers),
                   peers (three peers and a feed), transfer (a batch under way), feed (receiving
                   paused, a toast), settings (the sheet open)
  --os NAME        the fake shell's platform for --surface (default linux; android is a phone)
  --compact        the surface's compact variant (the tray panel)
  --out DIR        where the PNG files go (created when missing)
  --name NAME      the files' prefix (default: the component's base name, or "surface")
  --size WxH       a size in points; repeatable (default 430x540)
  --palette P      light or dark; repeatable (default both)
  --lang TAG       a language tag; repeatable (default en)
  --scale S        the scale factor, as QT_SCALE_FACTOR takes it (default 1)

Files are named NAME-WxH-PALETTE-LANG@Sx.png, or NAME-STATE-WxH-PALETTE-LANG@Sx.png.
)";

// parse() accepts only these names, and setUpState() matches them by the same text. "searching"
// has no branch there and leaves the stage as it was built, so a new state needs an entry here and
// a branch there.
const char* const kStates[] = { "searching", "peers", "transfer", "feed", "settings" };

// What one run renders. Either qml or states is filled, never both once parse() has returned true.
// The lists multiply: one picture is made for each combination of language, palette, size and
// state.
struct Options {
    std::string qml;
    std::vector<std::string> states;
    std::string platform { "linux" };
    bool compact { false };
    std::string out;
    std::string name;
    std::vector<QSize> sizes;
    std::vector<std::string> palettes;
    std::vector<std::string> languages;
    std::string scale { "1" };
};

// Fills options from the command line and returns false when main should print the usage text
// instead. Options may come in any order. A repeated single-value option keeps its last value,
// while the repeatable ones add to their lists.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--compact") {
            options.compact = true;
            continue;
        }
        // The remaining flags take a value, so one in last place is an error. --compact is handled
        // before this check because it takes none and may come last.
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
        } else if (flag == "--surface"
            && std::find(std::begin(kStates), std::end(kStates), value) != std::end(kStates)) {
            options.states.push_back(value);
        } else if (flag == "--os") {
            options.platform = value;
        } else if (flag == "--scale") {
            options.scale = value;
        } else if (flag == "--palette" && (value == "light" || value == "dark")) {
            options.palettes.push_back(value);
        } else if (flag == "--lang") {
            options.languages.push_back(value);
        } else if (flag == "--size") {
            int width = 0;
            int height = 0;
            // Both numbers must be read and be positive: "430x540" gives 2 conversions, while
            // "430" gives 1 and is refused.
            if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
                return false;
            }
            options.sizes.emplace_back(width, height);
        } else {
            return false;
        }
    }
    // Defaults are added only to lists still empty after the loop, so a size, palette or language
    // that was given replaces the default instead of joining it.
    if (options.sizes.empty()) {
        options.sizes.emplace_back(430, 540);
    }
    if (options.palettes.empty()) {
        options.palettes = { "light", "dark" };
    }
    if (options.languages.empty()) {
        options.languages = { "en" };
    }
    // The two empty() results must differ, which means exactly one of --qml and --surface was
    // given. With neither, both are true; with both, both are false; either way the result is
    // false.
    return options.qml.empty() != options.states.empty() && !options.out.empty();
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
        // requestedSize holds the QML Image's sourceSize, and its width is not positive when the
        // page sets none. The icon is then drawn 22 pixels wide. Only the width counts, as the
        // icon is drawn from a single edge length.
        const int edge = requestedSize.width() > 0 ? requestedSize.width() : 22;
        const auto image
            = zelvi::drawTrayIcon(edge, id.startsWith(QLatin1String("dark")), id.endsWith(QLatin1String("peers")));
        if (size) {
            *size = image.size();
        }
        return image;
    }
};

// Builds the map from key name to text that a page gets as its catalog property. The index is cast
// straight to PlainKey, so the keys must run from 0 to kPlainCount - 1 without gaps.
QVariantMap catalogFor(const std::string& language)
{
    const zelvi::BasicCatalogScope scope(language);
    QVariantMap texts;
    for (std::size_t i = 0; i < zelvi::kPlainCount; ++i) {
        const auto key = static_cast<zelvi::PlainKey>(i);
        const auto name = zelvi::plainKeyName(key);
        // The name is passed with its length, so it need not end in a null character.
        texts.insert(
            QString::fromUtf8(name.data(), qsizetype(name.size())), QString::fromStdString(zelvi::textFor(scope, key)));
    }
    return texts;
}

QUrl componentUrl(const std::string& qml)
{
    const auto text = QString::fromStdString(qml);
    // "qrc:/Zelvi/Toggle.qml" contains ":/" and is taken as a URL. "ui/Toggle.qml" does not, so it
    // becomes a file URL, made absolute against the working directory.
    return text.contains(QLatin1String(":/")) ? QUrl(text) : QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
}

// Renders one picture in a window and engine of its own, so nothing set for one picture carries
// over to the next. A null image means failure, with the reason in error.
QImage renderComponent(const QUrl& url, const QVariantMap& properties, bool dark, QSize size, QString& error)
{
    zelvi::test::QuickWindow view;
    // The engine takes ownership of the provider. It is added before load() because the page may
    // ask for tray images as soon as it is created.
    view.engine().addImageProvider(QStringLiteral("tray"), new TrayIconProvider);
    auto* theme = view.singleton("Theme");
    if (theme) {
        // Set before the page loads, so its first bindings already see the right palette.
        theme->setProperty("dark", dark);
    }
    if (!theme || !view.load(url, properties, size)) {
        error = view.errors();
        return {};
    }
    return view.grab();
}

// The surface's review states.
void setUpState(zelvi::test::SurfaceStage& stage, const std::string& state)
{
    using namespace std::chrono_literals;
    using zelvi::test::samplePeer;
    auto& app = *stage.app;
    if (state == "peers") {
        app.updatePrefs([](zelvi::prefs& p) { p.AutoClipboard = false; });
        zelvi::test::showPeers(
            app, { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b'), samplePeer("Living-room PC", 'c') });
        zelvi::test::fillFeed(app);
    } else if (state == "transfer") {
        zelvi::test::showPeers(app, { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b') });
        app.setSelectedHex(std::string(32, 'b'));
        zelvi::test::showTransfer(app, "holiday-video-2024-08-17.mp4", 40, 2, 5);
        // The record is copied, given its rate text and set as a new one, rather than changed in
        // place. showTransfer() has to come first, because transferring() is dereferenced here.
        auto withRate = std::make_shared<zelvi::activeProgress>(*app.transferring());
        withRate->Detail = zelvi::formatRateDetail(app.scope(), 12.4 * 1024 * 1024, 8);
        app.setTransferring(std::move(withRate));
        zelvi::test::fillFeed(app);
    } else if (state == "feed") {
        zelvi::test::showPeers(app, { samplePeer("Pixel 8", 'b') });
        app.updatePrefs([](zelvi::prefs& p) { p.AutoAccept = false; });
        zelvi::test::fillFeed(app);
        app.toaster()->show(zelvi::ToastType::Success, zelvi::SentFile(app.scope(), "Pixel 8"), "slides.key");
    } else if (state == "settings") {
        // A fixed time of about 12.3 ms, so the picture is the same on each run.
        zelvi::test::showPeers(app, { samplePeer("MacBook Air", 'a', 12'345'678ns), samplePeer("Pixel 8", 'b') });
        app.setLanIPs({ "192.168.1.20", "10.0.0.5" });
        zelvi::test::fillFeed(app);
        app.setSettingsOpen(true);
    }
}

// Renders the surface in one state. The state is set up before show(), so the surface is loaded
// with it, and settle() runs before the grab. As in renderComponent(), a null image reports
// failure.
QImage renderSurface(const Options& options, const std::string& state, const std::string& language, bool dark,
    QSize size, QString& error)
{
    zelvi::test::SurfaceStage stage(
        { .platform = options.platform, .language = language, .dark = dark, .compact = options.compact, .size = size });
    setUpState(stage, state);
    if (!stage.show()) {
        error = stage.errors();
        return {};
    }
    stage.settle();
    return stage.view.grab();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // This has to come before QGuiApplication, which reads the platform and scale factor when it
    // is constructed. Being declared first, it is also destroyed last, so the runtime directory
    // stays until the application is gone.
    zelvi::test::OffscreenEnvironment environment(options.scale.c_str());
    QGuiApplication app(argc, argv);
    zelvi::applyUiFont();
    // A steady text cursor, so that the same page gives the same picture every time.
    QGuiApplication::styleHints()->setCursorFlashTime(0);

    const auto url = options.qml.empty() ? QUrl() : componentUrl(options.qml);
    QString name = QString::fromStdString(options.name);
    // Without --name, qrc:/Zelvi/Toggle.qml gives "toggle".
    if (name.isEmpty())
        name = url.isEmpty() ? QStringLiteral("surface") : QFileInfo(url.path()).baseName().toLower();
    const QDir out(QString::fromStdString(options.out));
    // mkpath also creates missing parent directories, and succeeds when the directory is already
    // there.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "ui_screenshots: cannot create %s\n", options.out.c_str());
        return 1;
    }
    QStringList iconNames;
    for (const auto& file : QDir(QStringLiteral(":/icons")).entryList({ QStringLiteral("*.svg") })) {
        // Drops the four characters of ".svg", so "send.svg" becomes "send".
        iconNames << file.chopped(4);
    }
    // One pass over the component, or one per state of the surface.
    std::vector<std::string> passes = options.states;
    // A single empty state stands for the component, so the loops below serve both modes. Without
    // it they would run no pass for --qml.
    if (passes.empty())
        passes.emplace_back();

    for (const auto& language : options.languages) {
        // Set before anything is rendered in this language, since a default-constructed QLocale
        // takes the default in force at that moment.
        QLocale::setDefault(QLocale(QString::fromStdString(language)));
        const QVariantMap properties {
            { QStringLiteral("language"), QString::fromStdString(language) },
            { QStringLiteral("catalog"), catalogFor(language) },
            { QStringLiteral("iconNames"), iconNames },
        };
        for (const auto& palette : options.palettes) {
            for (const auto size : options.sizes) {
                for (const auto& state : passes) {
                    QImage picture;
                    QString error;
                    if (state.empty()) {
                        picture = renderComponent(url, properties, palette == "dark", size, error);
                    } else {
                        picture = renderSurface(options, state, language, palette == "dark", size, error);
                    }
                    // The first failure ends the run with status 1. Files written before it stay.
                    if (picture.isNull()) {
                        std::fprintf(stderr, "ui_screenshots: %s does not load: %s\n",
                            state.empty() ? qPrintable(url.toString()) : state.c_str(), qPrintable(error));
                        return 1;
                    }
                    const QString prefix
                        = state.empty() ? name : name + QLatin1Char('-') + QString::fromStdString(state);
                    const auto file
                        = out.filePath(QStringLiteral("%1-%2x%3-%4-%5@%6x.png")
                                           .arg(prefix)
                                           .arg(size.width())
                                           .arg(size.height())
                                           .arg(QString::fromStdString(palette), QString::fromStdString(language),
                                               QString::fromStdString(options.scale)));
                    if (!picture.save(file)) {
                        std::fprintf(stderr, "ui_screenshots: cannot write %s\n", qPrintable(file));
                        return 1;
                    }
                    // Written paths go to standard output and errors to standard error, so a
                    // caller can collect the list of files.
                    std::printf("%s\n", qPrintable(file));
                }
            }
        }
    }
    return 0;
}
