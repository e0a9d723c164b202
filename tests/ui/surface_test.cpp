// The surface per state: the mesh bar and its pills, the banners, both heroes, the transfer's
// labels, the palette's colours in both appearances, the language followed live, long names.
#include "surface_test.h"

#include "ui/qml_types.h"

#include <QMimeData>

#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

using namespace std::chrono_literals;

TEST_F(SurfaceTest, MeshBarSearchesThenShowsOnePillOrAllAndEach)
{
    start();
    // With automatic sync on the desktop hero hides the clipboard button; it is turned off here so
    // that the button's disabled state can be seen.
    app().updatePrefs([](prefs& p) { p.AutoClipboard = false; });
    EXPECT_TRUE(shown("mesh-searching"));
    EXPECT_EQ(text("hero-target"), "Connects automatically on the same Wi-Fi or Hotspot");
    EXPECT_FALSE(shown("peer-all"));
    EXPECT_FALSE(enabled("btn-send-files"));
    EXPECT_TRUE(shown("btn-send-clipboard"));
    EXPECT_FALSE(enabled("btn-send-clipboard"));

    // One peer: its pill, always selected, whatever the selection holds.
    showPeers(app(), { samplePeer("MacBook Air", 'a') });
    // No peer has this ID. The stale selection stays in the application while the surface treats
    // the single peer as the target.
    app().setSelectedHex(hexOf('f'));
    EXPECT_FALSE(shown("mesh-searching"));
    EXPECT_FALSE(shown("peer-all"));
    EXPECT_TRUE(item("peer-" + hexOf('a'))->property("selected").toBool());
    EXPECT_EQ(text("hero-target"), "Sending to MacBook Air");
    EXPECT_TRUE(enabled("btn-send-files"));
    // Clicking the pill that already looks selected still writes its ID, which replaces the stale
    // one.
    click("peer-" + hexOf('a'));
    EXPECT_EQ(app().selectedHex(), hexOf('a'));

    // Three peers, no pick: "All (3)" first and selected, then the peers in the list's order.
    showPeers(app(), { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b'), samplePeer("Studio PC", 'c') });
    // An empty selection stands for all peers; the click above had left it on the first one.
    app().setSelectedHex("");
    EXPECT_EQ(text("peer-all"), "All (3)");
    EXPECT_TRUE(item("peer-all")->property("selected").toBool());
    EXPECT_EQ(text("hero-target"), "Sending to All (3)");
    // Starts at the left edge of "All", so the first peer's pill must begin to the right of it and
    // each later pill to the right of the one before.
    double left = item("peer-all")->mapToScene({}).x();
    for (char digit : { 'a', 'b', 'c' }) {
        auto* pill = item("peer-" + hexOf(digit));
        EXPECT_FALSE(pill->property("selected").toBool());
        EXPECT_GT(pill->mapToScene({}).x(), left);
        left = pill->mapToScene({}).x();
    }

    click("peer-" + hexOf('b'));
    EXPECT_EQ(app().selectedHex(), hexOf('b'));
    EXPECT_FALSE(item("peer-all")->property("selected").toBool());
    EXPECT_TRUE(item("peer-" + hexOf('b'))->property("selected").toBool());
    EXPECT_EQ(text("hero-target"), "Sending to Pixel 8");
    click("peer-all");
    EXPECT_EQ(app().selectedHex(), "");
}

TEST_F(SurfaceTest, PausedBannerShowsWhileReceivingIsOff)
{
    start();
    EXPECT_FALSE(shown("banner-receive-paused"));
    app().updatePrefs([](prefs& p) { p.AutoAccept = false; });
    // Nothing settles in between, so the banner has to follow the preference within the update
    // itself.
    EXPECT_TRUE(shown("banner-receive-paused"));
    app().updatePrefs([](prefs& p) { p.AutoAccept = true; });
    EXPECT_FALSE(shown("banner-receive-paused"));
}

// No row shows two banners. With both permissions denied the local network one wins, as the first
// row has it; the notification banner also needs KeepRunning and a platform that asks for it, so
// the third row and the Linux row show none.
TEST_F(SurfaceTest, PermissionBannersByPlatformAndState)
{
    struct Case {
        const char* platform;
        bool localNetDenied, notifDenied, keepRunning;
        const char* banner; // the one shown, or none
    };
    const Case cases[] = {
        { "android", true, true, true, "banner-local-net" },
        { "android", false, true, true, "banner-notif" },
        { "android", false, true, false, nullptr },
        { "android", false, false, true, nullptr },
        { "linux", false, true, true, nullptr },
        { "ios", true, false, true, "banner-local-net" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << " local " << c.localNetDenied << " notif " << c.notifDenied
                                        << " keep " << c.keepRunning);
        start({ .platform = c.platform });
        app().setLocalNetDenied(c.localNetDenied);
        app().setNotifDenied(c.notifDenied);
        // KeepRunning is set even where a row wants true, so no row leans on the preference's
        // default.
        app().updatePrefs([&](prefs& p) { p.KeepRunning = c.keepRunning; });
        // The null check comes first in the comparison because building a std::string from a null
        // pointer is undefined.
        for (const char* banner : { "banner-local-net", "banner-notif" })
            EXPECT_EQ(shown(banner), c.banner && std::string(c.banner) == banner) << banner;
        if (c.banner) {
            EXPECT_EQ(text(std::string(c.banner) == "banner-local-net" ? "banner-local-net-text" : "banner-notif-text"),
                std::string(c.banner) == "banner-local-net"
                    ? "Local Network access is off"
                    : "Allow notifications to keep background transfers active");
        }
    }
    // The button opens the permission's settings page.
    start({ .platform = "android" });
    app().setLocalNetDenied(true);
    click("banner-local-net-button");
    // Comparing the whole list means that one click opens exactly one page.
    EXPECT_EQ(fake().notifications.settingsOpened(), std::vector<std::string> { "local-network" });
}

TEST_F(SurfaceTest, DesktopHeroIsADropZoneWithTheMarkTitleAndButtons)
{
    start();
    auto* hero = item("drop-hero");
    // The touch layout uses the object name "drop-hero" too, for a row of tiles, so the class
    // tells which of the two heroes was built.
    EXPECT_STREQ(hero->metaObject()->className(), "zelvi::DashedFrame");
    EXPECT_TRUE(shown("hero-mark"));
    EXPECT_EQ(item("hero-mark")->width(), 40.0);
    EXPECT_EQ(text("hero-title"), "Drop files or press Ctrl+V to send");
    // With automatic clipboard sync on, only "Choose Files".
    EXPECT_TRUE(shown("btn-send-files"));
    EXPECT_EQ(text("btn-send-files"), "Choose Files");
    // The preference is left untouched here, so this check relies on AutoClipboard being on by
    // default.
    EXPECT_FALSE(shown("btn-send-clipboard"));
    EXPECT_FALSE(shown("btn-send-photos"));
    // Two peers, no pick.
    showPeers(app(), { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b') });
    EXPECT_EQ(text("hero-target"), "Sending to All (2)");
}

TEST_F(SurfaceTest, TouchHeroIsThreeTilesInertWithoutPeers)
{
    start({ .platform = "android", .size = { 390, 844 } });
    // QML may give an item a generated subclass with a longer class name, so ancestry is asked for
    // and not the exact name.
    EXPECT_TRUE(item("drop-hero")->inherits("QQuickRowLayout"));
    const struct {
        const char* id;
        const char* label;
    } tiles[] = { { "btn-send-photos", "Photos" }, { "btn-send-files", "Files" }, { "btn-send-clipboard", "Paste" } };
    double width = 0;
    for (const auto& t : tiles) {
        EXPECT_EQ(text(t.id), t.label);
        EXPECT_FALSE(enabled(t.id)) << t.id;
        // The first tile has nothing to be compared with and only sets the width. Each later tile
        // is held against its neighbour, with 1 px allowed for rounding.
        if (width > 0) {
            EXPECT_NEAR(item(t.id)->width(), width, 1) << "tiles share the row equally";
        }
        width = item(t.id)->width();
    }
    EXPECT_TRUE(shown("hero-waiting"));
    EXPECT_FALSE(shown("hero-title"));
    // A tap on a greyed tile does nothing: no picker, no warning.
    click("btn-send-photos");
    // Zero means that no pick was asked for: a click that got through the disabled tile would have
    // left its limit here.
    EXPECT_EQ(fake().files.lastPickLimit, 0);
    EXPECT_EQ(app().toaster()->rowCount(), 0);

    showPeers(app(), { samplePeer("MacBook Air", 'a') });
    for (const auto& t : tiles)
        EXPECT_TRUE(enabled(t.id)) << t.id;
    EXPECT_FALSE(shown("hero-waiting"));
}

TEST_F(SurfaceTest, ProgressNamesTheFileAndThePlaceInTheBatch)
{
    for (const char* platform : { "linux", "android" }) {
        SCOPED_TRACE(platform);
        start({ .platform = platform, .size = { 390, 700 } });
        // Index and total default to 1, and a batch of one shows no "(1/1)" in its label. The
        // second call, with 2 of 5, brings the place in.
        showTransfer(app(), "photo.jpg", 40);
        EXPECT_EQ(text("progress-label"), "Sending photo.jpg · 40%");
        EXPECT_EQ(item("progress-bar")->property("value").toDouble(), 40.0);
        EXPECT_EQ(accessibleName(item("progress-bar")).toStdString(), "Sending photo.jpg · 40%");
        EXPECT_TRUE(shown("btn-cancel-transfer"));
        // The progress takes its place inside the hero on both platforms, and the send buttons are
        // hidden as long as it runs.
        EXPECT_TRUE(item("drop-hero")->isAncestorOf(item("transfer-progress")));
        EXPECT_FALSE(shown("btn-send-files"));

        showTransfer(app(), "photo.jpg", 40, 2, 5);
        EXPECT_EQ(text("progress-label"), "Sending (2/5) photo.jpg · 40%");
        // The bar is filled up to its value.
        auto* fill = findItem(item("progress-bar"), "progress-fill");
        // At 40 percent a bar 300 px wide has a fill of 120 px; 1 px is left for rounding.
        EXPECT_NEAR(fill->width(), item("progress-bar")->width() * 0.4, 1);

        // A null progress ends the transfer, and the hero has to bring its buttons back.
        app().setTransferring(nullptr);
        EXPECT_FALSE(shown("transfer-progress"));
        EXPECT_TRUE(shown("btn-send-files"));
    }
}

TEST_F(SurfaceTest, ColoursFollowThePaletteAndTheSystemAppearance)
{
    start();
    // Two of the samples depend on this setup: the paused banner exists on screen only with
    // AutoAccept off, and the send button has its accent colour only when a peer enables it.
    app().updatePrefs([](prefs& p) { p.AutoAccept = false; });
    showPeers(app(), { samplePeer("MacBook Air", 'a') });
    struct Sample {
        const char* id;
        QPointF at;
        // Eight hex digits in the order red, green, blue, alpha, unlike Qt's own notation, which
        // puts alpha first.
        const char *light, *dark;
    };
    // Each point has to fall on plain fill. A layout change that moves a label or an edge onto one
    // shows up as a wrong colour.
    const Sample samples[] = {
        { "zelvi-root", { 2, 2 }, "FAF8F6FF", "121110FF" },
        { "drop-hero", { 6, 60 }, "FFFFFFFF", "1C1A19FF" },
        { "banner-receive-paused", { 3, 12 }, "F3EFECFF", "252220FF" },
        { "feed-empty", { 20, 20 }, "F3EFECFF", "252220FF" },
        { "btn-send-files", { 5, 14 }, "F25C33FF", "FF724CFF" },
    };
    for (const bool dark : { false, true }) {
        // Changed on the running surface: the second pass checks that the colours follow live, not
        // just that a surface loaded in the dark has them.
        fake().env.setSystemDark(dark);
        for (const auto& s : samples) {
            SCOPED_TRACE(testing::Message() << s.id << (dark ? " dark" : " light"));
            EXPECT_PRED3(near, colorAt(s.id, s.at), rgba(dark ? s.dark : s.light), 2);
        }
    }
    // Without peers, the searching pill's orange dot.
    showPeers(app(), {});
    // The loop ended with the dark appearance, so the dot is sampled in dark only.
    EXPECT_PRED3(near, colorAt("searching-dot"), rgba("FF9F0AFF"), 2);
}

TEST_F(SurfaceTest, DragOverTheSurfaceTintsTheDropZoneUntilItLeaves)
{
    start();
    auto* root = item("zelvi-root");
    const auto fillAndEdge = [&] {
        // 6 px in from the left lies on the fill, 0.75 px on the border line.
        return std::pair { colorAt("drop-hero", QPointF(6, 60)), colorAt("drop-hero", QPointF(0.75, 60)) };
    };
    // The drag events keep a pointer to this data without owning it, so it has to outlive them.
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile("/tmp/a.txt") });
    // The events go to the window, so the point is turned from the root item's coordinates into
    // the scene's.
    const QPoint inside = root->mapToScene(QPointF(200, 300)).toPoint();
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &enter);
    stage->settle();
    auto [fill, edge] = fillAndEdge();
    EXPECT_PRED3(near, fill, rgba("FDEBE6FF"), 2);
    // Some point along the dashed edge is the accent.
    bool accentEdge = false;
    // The edge is dashed, so a single sample could fall into a gap. The scan goes down from y = 30
    // in steps of 1 px and stops at the first match; the tolerance of 40, against 2 for the fill,
    // accepts a dash blended with its surroundings.
    for (double y = 30; y < 90 && !accentEdge; y += 1)
        accentEdge = near(colorAt("drop-hero", QPointF(0.75, y)), rgba("F25C33FF"), 40);
    EXPECT_TRUE(accentEdge);

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&window(), &leave);
    stage->settle();
    // Leaving without a drop must restore the plain white fill that the light appearance has.
    EXPECT_PRED3(near, fillAndEdge().first, rgba("FFFFFFFF"), 2);
}

TEST_F(SurfaceTest, TextsFollowTheLanguageLive)
{
    start();
    showPeers(app(), { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b') });
    EXPECT_EQ(text("peer-all"), "All (2)");
    // The texts are read with no settle after the change, so they must have been translated again
    // by the time this call returns.
    fake().env.setPreferredLanguage("zh-CN");
    EXPECT_EQ(text("peer-all"), "全部 (2)");
    EXPECT_EQ(text("hero-target"), "发往 全部 (2)");
    EXPECT_EQ(text("btn-send-files"), "选文件");
    EXPECT_EQ(text("recent-title"), "最近传输");
    // French shows the English texts. Coming from Chinese, a surface that ignored the change would
    // fail.
    fake().env.setPreferredLanguage("fr");
    EXPECT_EQ(text("btn-send-files"), "Choose Files");
}

// Two surfaces at once, both made before either loads: each reads its own application, with the
// texts of its language and the controls of its platform, and goes on doing so once the other is
// gone.
TEST_F(SurfaceTest, EachSurfaceReadsItsOwnApplication)
{
    // Made directly, because both stages must exist before either is shown. Putting this one into
    // the fixture's `stage` makes app(), text() and shown() speak of it, while the second is asked
    // through its own item().
    stage = std::make_unique<SurfaceStage>(StageOptions { .language = "zh-CN" });
    auto other = std::make_unique<SurfaceStage>(StageOptions { .platform = "android", .size = { 390, 844 } });
    ASSERT_TRUE(stage->show()) << stage->errors().toStdString();
    ASSERT_TRUE(other->show()) << other->errors().toStdString();
    showPeers(app(), { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b') });
    other->settle();

    EXPECT_EQ(text("hero-target"), "发往 全部 (2)");
    EXPECT_EQ(text("btn-send-files"), "选文件");
    EXPECT_FALSE(shown("btn-send-photos"));
    auto* photos = other->item(QStringLiteral("btn-send-photos"));
    ASSERT_NE(photos, nullptr);
    EXPECT_TRUE(photos->isVisible());
    // The two peers went to the first application only, so a tile enabled here would be reading
    // the wrong one.
    EXPECT_FALSE(photos->isEnabled()) << "no peer in the other application";
    EXPECT_EQ(photos->property("text").toString().toStdString(), "Photos");

    // The surviving surface then gets both a new language and a third peer, so a text frozen when
    // the other went away cannot pass.
    other.reset();
    fake().env.setPreferredLanguage("en");
    showPeers(app(), { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b'), samplePeer("Studio PC", 'c') });
    EXPECT_EQ(text("hero-target"), "Sending to All (3)");
}

TEST_F(SurfaceTest, TheSelectedPillScrollsIntoViewClearOfTheFade)
{
    start({ .size = { 360, 440 } });
    showPeers(app(),
        { samplePeer("MacBook Air", 'a'), samplePeer("Pixel 8", 'b'), samplePeer("Living Room TV", 'c'),
            samplePeer("Studio PC", 'd') });
    auto* all = item("peer-all");
    ASSERT_NE(all, nullptr);
    // Depends on how deep the pills are nested: one more item between the row and the flickable
    // would make this the wrong parent.
    auto* bar = all->parentItem()->parentItem()->parentItem(); // row, flickable content, flickable
    // Where a pill stands in the bar's visible width, the 24 px fades at its edges excluded
    // unless the pill begins or ends the row.
    const auto inView = [&](const std::string& id, bool last) {
        auto* pill = item(id);
        const QPointF topLeft = pill->mapToItem(bar, QPointF());
        // The first pill in the row has x = 0 and may touch the left edge. Others must begin at
        // least 24 px in, less half a pixel for rounding.
        const double from = pill->x() > 0.5 ? 24 : 0;
        // In a bar 300 px wide a pill may end at 276. One that starts at 200 and is 80 wide ends
        // at 280, so it fails unless it is the last, which may reach 300.
        const double room = bar->width() - (last ? 0 : 24);
        return topLeft.x() >= from - 0.5 && topLeft.x() + pill->width() <= room + 0.5;
    };
    // Checks that the row overflows before anything is selected; if every pill fitted, the
    // scrolling below would prove nothing.
    ASSERT_FALSE(inView("peer-" + hexOf('d'), true)) << "the row fits; the case needs more peers";

    // Goes to the far end first and then back, so both directions of scrolling are tried. Peer 'a'
    // is not the row's first pill, since "All" stands before it, so the left fade counts for it
    // too.
    for (const auto& [digit, last] :
        std::vector<std::pair<char, bool>> { { 'd', true }, { 'c', false }, { 'a', false } }) {
        app().setSelectedHex(hexOf(digit));
        EXPECT_TRUE(inView("peer-" + hexOf(digit), last)) << digit;
    }
    app().setSelectedHex("");
    // Back at the start of the row, where "All" is held to no left margin.
    EXPECT_TRUE(inView("peer-all", false));
    // Narrower still, the selected one stays in view.
    app().setSelectedHex(hexOf('c'));
    window().resize(330, 440);
    // The new width reaches the bar only through events and a layout pass, so the position is read
    // after them.
    stage->settle();
    EXPECT_TRUE(inView("peer-" + hexOf('c'), false));
}

TEST_F(SurfaceTest, LongNamesElideInsideTheNarrowestWindow)
{
    start({ .size = { 360, 440 } });
    // Eighty wide letters cannot fit into 360 px, so the label has to be cut.
    const std::string alias(80, 'W');
    showPeers(app(), { samplePeer(alias, 'a') });
    auto* pill = item("peer-" + hexOf('a'));
    auto* bar = pill->parentItem()->parentItem()->parentItem(); // row, flickable content, flickable
    // The pill may take up the bar's whole width but no more, and its label then reports that it
    // is truncated.
    EXPECT_LE(pill->width(), bar->width() + 0.5);
    EXPECT_TRUE(findItem(pill, "pill-label")->property("truncated").toBool());
    EXPECT_TRUE(shown("btn-settings"));
    // The gear's right edge must stay at or before 344, the window's 360 less 16 of padding, so a
    // long name cannot push it out.
    EXPECT_LE(item("btn-settings")->mapToScene({ item("btn-settings")->width(), 0 }).x(), 360.0 - 16 + 0.5);
    // A long batch name in the progress line.
    showTransfer(app(), alias + ".bin", 3, 1, 2);
    EXPECT_TRUE(item("progress-label")->property("truncated").toBool());
}

} // namespace
} // namespace zelvi::test
