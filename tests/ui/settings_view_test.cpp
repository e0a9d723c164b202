// The settings sheet: its sections and switches per platform, the network card, every switch
// writing its value at once, and the ways it opens and closes.
#include "surface_test.h"
#include "ui/hot_key_status.h"

#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

using namespace std::chrono_literals;

// Opens the sheet through the application's state rather than by a click, so the tests do not
// depend on the gear button, which has a test of its own. switchOn() reads the control's `checked`
// property, not the preference behind it, so a test can compare the two.
class SettingsTest : public SurfaceTest {
protected:
    void open(StageOptions options = {})
    {
        start(std::move(options));
        app().setSettingsOpen(true);
        // The sheet is looked up right after open() returns, so its queued opening has to have run
        // by then.
        stage->settle();
    }
    bool switchOn(const std::string& id) { return item(id)->property("checked").toBool(); }
};

TEST_F(SettingsTest, SectionsAndSwitchesFollowThePlatform)
{
    struct Case {
        const char* platform;
        std::vector<std::string> switches; // shown, in order
        bool folderButton, systemSection;
    };
    const Case cases[] = {
        { "linux", { "switch-clip-sync", "switch-auto-accept", "switch-save-clip-img", "switch-login" }, true, true },
        { "windows", { "switch-clip-sync", "switch-auto-accept", "switch-save-clip-img", "switch-login" }, true, true },
        { "android", { "switch-clip-sync", "switch-auto-accept", "switch-save-clip-img", "switch-android-resident" },
            false, true },
        { "ios", { "switch-auto-accept", "switch-save-clip-img" }, false, false },
    };
    // The union of the switches in the rows above. The loop over it also proves that the unlisted
    // ones are hidden, so a switch added to the sheet has to be added here as well, or its absence
    // on a platform goes unchecked.
    const std::vector<std::string> all = { "switch-clip-sync", "switch-auto-accept", "switch-save-clip-img",
        "switch-login", "switch-android-resident" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        open({ .platform = c.platform, .size = { 430, 900 } });
        // An ASSERT leaves the whole test, remaining platforms included; without the sheet the
        // lookups below would have nothing to read.
        ASSERT_TRUE(shown("settings-sheet"));
        EXPECT_EQ(accessibleName(item("settings-sheet")).toStdString(), "Settings");
        double top = 0;
        for (const auto& id : all) {
            const bool wanted = std::find(c.switches.begin(), c.switches.end(), id) != c.switches.end();
            EXPECT_EQ(shown(id), wanted) << id;
        }
        for (const auto& id : c.switches) {
            // Scene coordinates make switches under different parents comparable. `top` starts at
            // 0 and then takes each switch's y, so two switches at the same height fail as well as
            // two in the wrong order.
            EXPECT_GT(item(id)->mapToScene({}).y(), top) << id << " in order";
            top = item(id)->mapToScene({}).y();
            EXPECT_FALSE(accessibleName(item(id)).isEmpty()) << id;
        }
        EXPECT_EQ(shown("btn-open-folder"), c.folderButton);
        EXPECT_EQ(shown("settings-system"), c.systemSection);
        EXPECT_TRUE(shown("settings-network"));
    }
}

TEST_F(SettingsTest, NetworkCardNamesTheDeviceItsAddressesAndThePeers)
{
    open();
    // The three rows share the object name "info-value" for their value, so the search starts from
    // the row.
    const auto value = [&](const char* row) { return findItem(item(row), "info-value")->property("text").toString(); };
    // Clears the address that the stage's constructor put in, to see the row's empty form. The
    // device name "Studio" comes from that constructor too.
    app().setLanIPs({});
    EXPECT_EQ(value("info-device").toStdString(), "Studio");
    EXPECT_EQ(value("info-lan").toStdString(), "—");
    EXPECT_EQ(value("info-peers").toStdString(), "0");

    app().setLanIPs({ "192.168.1.20", "10.0.0.5" });
    // 12'345'678 ns is 12.345678 ms and shows with one decimal as 12.3. Beta keeps samplePeer()'s
    // default RTT of zero, which shows no time at all.
    showPeers(app(), { samplePeer("alpha", 'a', 12'345'678ns), samplePeer("beta", 'b') });
    EXPECT_EQ(value("info-lan").toStdString(), "192.168.1.20, 10.0.0.5");
    EXPECT_EQ(value("info-peers").toStdString(), "alpha (12.3 ms) · beta");
    // RTT updates come as a new peer list.
    showPeers(app(), { samplePeer("alpha", 'a', 999us), samplePeer("beta", 'b', 2ms) });
    // 999 µs falls just short of a millisecond and reads "<1 ms", while a round 2 ms keeps its
    // decimal.
    EXPECT_EQ(value("info-peers").toStdString(), "alpha (<1 ms) · beta (2.0 ms)");
}

TEST_F(SettingsTest, EverySwitchWritesItsValueAtOnce)
{
    struct Case {
        const char* id;
        // A plain function pointer is enough because the lambdas below capture nothing; each row
        // names the preference field that its switch stands for.
        bool (*read)(const prefs&);
        bool before;
    };
    const Case cases[] = {
        { "switch-clip-sync", [](const prefs& p) { return p.AutoClipboard; }, true },
        { "switch-auto-accept", [](const prefs& p) { return p.AutoAccept; }, true },
        { "switch-save-clip-img", [](const prefs& p) { return p.SaveClipImageToDownloads; }, false },
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(switchOn(c.id), c.before);
        // Counted just before the click and compared with "greater than", so saves made earlier do
        // not matter, nor does the number of writes one click takes.
        const int writes = fake().storage.writes("prefs_v2");
        click(c.id);
        EXPECT_EQ(c.read(app().prefs()), !c.before);
        EXPECT_EQ(switchOn(c.id), !c.before);
        // The preference and the switch are checked before this settle and the stored write after
        // it, which leaves room for a save that is queued.
        stage->settle();
        EXPECT_GT(fake().storage.writes("prefs_v2"), writes) << "saved";
        // The switch still follows the preference when something else changes it.
        app().updatePrefs([&](prefs& p) {
            if (std::string(c.id) == "switch-clip-sync")
                p.AutoClipboard = c.before;
            else if (std::string(c.id) == "switch-auto-accept")
                p.AutoAccept = c.before;
            else
                p.SaveClipImageToDownloads = c.before;
        });
        // A control that assigned its own `checked` on a click would lose its QML binding and stay
        // at the clicked value here. This step also puts the starting value back.
        EXPECT_EQ(switchOn(c.id), c.before);
    }
    // Receiving off shows the paused banner behind the sheet.
    click("switch-auto-accept");
    EXPECT_TRUE(shown("banner-receive-paused"));
}

TEST_F(SettingsTest, LoginSwitchRegistersOrFallsBackToWhatThePlatformHas)
{
    open();
    EXPECT_FALSE(switchOn("switch-login"));
    click("switch-login");
    EXPECT_TRUE(app().loginEnabled());
    EXPECT_TRUE(fake().loginItem.enabled);
    EXPECT_TRUE(switchOn("switch-login"));

    fake().loginItem.refusal = "no autostart folder";
    // The login item is on, so this click asks for off. The fake refuses and keeps it, and the
    // switch has to return to on instead of resting at what the click asked for.
    click("switch-login");
    stage->settle();
    EXPECT_TRUE(fake().loginItem.enabled);
    EXPECT_TRUE(app().loginEnabled()) << "the platform kept the login item";
    EXPECT_TRUE(switchOn("switch-login"));
}

// A hot key whose availability the test sets, as the portal's late answer would.
class SetHotKey final : public shell::GlobalHotKey {
public:
    bool on { false };
    bool available() const override { return on; }
    void set(bool v)
    {
        // The value changes before the signal goes out, so a listener that calls available() in
        // response reads the new one.
        on = v;
        emit availableChanged();
    }
};

TEST_F(SettingsTest, TheSheetSaysWhenTheDesktopGivesNoHotKey)
{
    SetHotKey hotKey;
    const struct {
        const char* platform;
        const char* language;
        std::string note; // "" when none shows
    } cases[] = {
        { "linux", "en", "The Alt+Space shortcut is not available on this desktop" },
        { "linux", "zh-Hans", "此桌面不支持 Alt+Space 快捷键" },
        { "android", "en", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.language);
        // set() left the key on in the previous row. Writing the field directly resets it without
        // a signal, before the next surface is opened.
        hotKey.on = false;
        open({ .platform = c.platform, .language = c.language, .size = { 430, 900 }, .hotKey = &hotKey });
        EXPECT_EQ(shown("note-hot-key"), !c.note.empty());
        // The Android row passes the same unavailable key and still shows no note, so there is no
        // text to compare and nothing to make disappear.
        if (c.note.empty())
            continue;
        EXPECT_EQ(text("note-hot-key"), c.note);
        // The portal bound it after all: the note goes.
        hotKey.set(true);
        stage->settle();
        EXPECT_FALSE(shown("note-hot-key"));
    }
    // Default options carry a null hot key, which differs from one that is present but
    // unavailable: only the latter brings up the note.
    open();
    EXPECT_FALSE(shown("note-hot-key")) << "no hot key to speak of (phones, tests)";
}

// Two roots at once, each with its own hot key: each sheet tells of its own only.
TEST_F(SettingsTest, EachEngineTellsOfItsOwnHotKey)
{
    // The two keys start in opposite states and are swapped later, so a status shared between the
    // engines would fail one check of each pair.
    SetHotKey refused, bound;
    bound.on = true;
    open({ .size = { 430, 900 }, .hotKey = &refused });
    // This stage stands beside the fixture's own, so it is shown, opened and settled by hand.
    SurfaceStage other({ .size = { 430, 900 }, .hotKey = &bound });
    ASSERT_TRUE(other.show()) << other.errors().toStdString();
    other.app->setSettingsOpen(true);
    other.settle();
    auto otherShows = [&] {
        auto* note = other.item(QStringLiteral("note-hot-key"));
        // An item that is not found counts as not shown.
        return note && note->isVisible();
    };
    EXPECT_TRUE(shown("note-hot-key"));
    EXPECT_FALSE(otherShows());

    refused.set(true);
    bound.set(false);
    stage->settle();
    other.settle();
    EXPECT_FALSE(shown("note-hot-key"));
    EXPECT_TRUE(otherShows());
}

TEST_F(SettingsTest, PhoneSwitchesTapAndWriteTheResidentService)
{
    open({ .platform = "android", .size = { 390, 844 } });
    click("switch-android-resident");
    // One click ends at false, so the case relies on KeepRunning being true to begin with.
    EXPECT_FALSE(app().prefs().KeepRunning);
    // The whole list is compared, so a second haptic from the same tap would fail.
    EXPECT_EQ(fake().device.haptics, std::vector<int> { 1 });
}

TEST_F(SettingsTest, OpensFromTheGearAndClosesEveryWay)
{
    start();
    EXPECT_FALSE(shown("settings-sheet"));
    click("btn-settings");
    EXPECT_TRUE(app().settingsOpen());
    EXPECT_TRUE(shown("settings-sheet"));
    EXPECT_EQ(accessibleName(item("btn-close-settings")).toStdString(), "Cancel");
    click("btn-close-settings");
    EXPECT_FALSE(app().settingsOpen());
    EXPECT_FALSE(shown("settings-sheet"));

    app().setSettingsOpen(true);
    stage->settle();
    QTest::keyClick(&window(), Qt::Key_Escape);
    stage->settle();
    EXPECT_FALSE(app().settingsOpen());
    EXPECT_FALSE(shown("settings-sheet"));

    // A press outside the sheet.
    app().setSettingsOpen(true);
    stage->settle();
    // (4, 4) is the window's top left corner, which the sheet does not cover.
    QTest::mouseClick(&window(), Qt::LeftButton, {}, QPoint(4, 4));
    stage->settle();
    EXPECT_FALSE(app().settingsOpen());
}

TEST_F(SettingsTest, OnTouchTheSheetSitsAtTheBottomAndASwipeDownDismissesIt)
{
    open({ .platform = "android", .size = { 390, 844 } });
    auto* sheet = item("settings-sheet");
    // Measured once, before the first pull. It gives the point where each pull starts and the
    // height to which the sheet must return.
    const QRectF area = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
    EXPECT_NEAR(area.bottom(), 844 - 16, 1) << "on the window's lower edge, inside its padding";
    // A short pull springs back.
    const auto pull = [&](int distance) {
        // The press lands 4 px below the sheet's top edge, halfway across.
        const QPoint from(int(area.center().x()), int(area.top()) + 4);
        QTest::mousePress(&window(), Qt::LeftButton, {}, from);
        // The pointer travels in steps of 10 px, so the sheet sees a drag and not a single jump:
        // pull(40) moves to 10, 20, 30 and 40 before the release.
        for (int y = 10; y <= distance; y += 10)
            QTest::mouseMove(&window(), from + QPoint(0, y));
        QTest::mouseRelease(&window(), Qt::LeftButton, {}, from + QPoint(0, distance));
        stage->settle();
    };
    pull(40);
    EXPECT_TRUE(app().settingsOpen());
    EXPECT_NEAR(sheet->mapToScene({}).y(), area.top(), 1);
    // 40 px keeps the sheet and 160 px dismisses it; the limit may lie anywhere between without
    // failing the test.
    pull(160);
    EXPECT_FALSE(app().settingsOpen());
}

TEST_F(SettingsTest, OpenDownloadsShowsTheReceiveFolder)
{
    open();
    // Set after the sheet is already open, so a folder path remembered from loading would fail.
    fake().env.setDownloadsDir("/home/me/Downloads");
    click("btn-open-folder");
    EXPECT_EQ(fake().files.revealed, std::vector<std::string> { "/home/me/Downloads" });
}

} // namespace
} // namespace zelvi::test
