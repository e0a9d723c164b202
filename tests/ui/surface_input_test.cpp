// What people do on the surface, end to end: a file dropped on it reaches a peer over a real link
// on loopback, the composer sends with Return, Ctrl+V pastes and sends, the keyboard walks every control top to bottom
// and presses them, and a feed row starts a drag of its file.
#include "surface_test.h"

#include "app_test_support.h"
#include "temp_dir.h"

#include <QDrag>
#include <QMimeData>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zelvi::test {
namespace {

using namespace std::chrono_literals;
using zelvi::testing::loopbackLink;
using zelvi::testing::waitUntil;

// QTest types into widgets only.
void type(QWindow& window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(&window, *c);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The surface linked to a second application, "beta", over loopback.
class LinkedSurfaceTest : public SurfaceTest {
protected:
    void SetUp() override
    {
        start({ .link = loopbackLink() });
        peerShell.env.setDeviceName("beta");
        peerShell.env.setDataDir(dir / "beta");
        peerShell.env.setDownloadsDir(dir / "inbox");
        std::filesystem::create_directories(dir / "inbox");
        peer = std::make_unique<ZelviApp>(peerShell.shell(), loopbackLink());
        ASSERT_TRUE(waitUntil([&] { return app().currentBus() && peer->currentBus(); }));
        peer->currentBus()->ConnectEndpoint("127.0.0.1", app().currentBus()->Port());
        ASSERT_TRUE(waitUntil([&] { return app().peers().size() == 1 && peer->peers().size() == 1; }));
        stage->settle();
    }
    void TearDown() override { peer.reset(); }

    zelvipipe::testing::TempDir dir;
    shell::FakeShell peerShell;
    std::unique_ptr<ZelviApp> peer;
};

TEST_F(LinkedSurfaceTest, ADroppedFileIsSentToThePeer)
{
    const std::string path = dir / "note.txt";
    std::ofstream(path) << "dropped on the window";
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(path)) });
    const QPoint at(200, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &drop);
    EXPECT_TRUE(drop.isAccepted());

    const std::string received = dir / "inbox/note.txt";
    ASSERT_TRUE(waitUntil([&] { return readFile(received) == "dropped on the window"; }));
    // The sent file lands in the feed, and the drop zone is no longer tinted.
    ASSERT_TRUE(waitUntil([&] { return !app().feed().empty(); }));
    EXPECT_EQ(app().feed().front().Title, "note.txt");
    EXPECT_EQ(app().feed().front().Direction, "out");
    EXPECT_TRUE(shown("feed-" + app().feed().front().ID));
    EXPECT_PRED3(near, colorAt("drop-hero", QPointF(6, 60)), rgba("FFFFFFFF"), 2);
}

TEST_F(LinkedSurfaceTest, TypingInTheComposerAndReturnSends)
{
    std::vector<std::string> texts;
    QObject::connect(peer.get(), &ZelviApp::clipTextReceived,
        [&](const zelvipipe::PeerInfo&, const std::string& text) { texts.push_back(text); });
    auto* field = item("quick-text-input");
    field->forceActiveFocus();
    type(window(), "   ");
    EXPECT_EQ(app().draftText(), "   ");
    EXPECT_FALSE(enabled("btn-send-text")) << "blanks are nothing to send";
    type(window(), "see you at 8");
    EXPECT_TRUE(enabled("btn-send-text"));
    QTest::keyClick(&window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !texts.empty(); }));
    EXPECT_EQ(texts, std::vector<std::string> { "see you at 8" });
    EXPECT_EQ(app().draftText(), "");
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_FALSE(enabled("btn-send-text"));
}

TEST_F(LinkedSurfaceTest, ThePrimaryModifierWithVPastesAndSends)
{
    std::vector<std::string> texts;
    QObject::connect(peer.get(), &ZelviApp::clipTextReceived,
        [&](const zelvipipe::PeerInfo&, const std::string& text) { texts.push_back(text); });
    // By hand only: the automatic sync would send the copy by itself.
    app().updatePrefs([](prefs& p) { p.AutoClipboard = false; });
    fake().clipboard.userCopiesText("copied on this desk");
    stage->settle();
    item("btn-settings")->forceActiveFocus();
    QTest::keyClick(&window(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !texts.empty(); }));
    EXPECT_EQ(texts, std::vector<std::string> { "copied on this desk" });
    // Behind the open settings sheet the binding rests.
    app().setSettingsOpen(true);
    fake().clipboard.userCopiesText("not this one");
    stage->settle();
    QTest::keyClick(&window(), Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(300);
    EXPECT_EQ(texts.size(), 1u);
}

TEST_F(SurfaceTest, TabWalksTheControlsTopToBottomAndKeysPressThem)
{
    start({ .size = { 430, 900 } });
    app().updatePrefs([](prefs& p) { p.AutoClipboard = false; });
    showPeers(app(), { samplePeer("alpha", 'a'), samplePeer("beta", 'b') });
    app().prependFeed(sampleEntry("f2", "file", "in", "alpha", "a.pdf", "/d/a.pdf", 10, 0));
    app().prependFeed(sampleEntry("f1", "text", "in", "alpha", "hello", "", 0, 0));
    app().setDraftText("hi");
    stage->settle();

    const std::vector<std::string> expected = { "peer-all", "peer-" + hexOf('a'), "peer-" + hexOf('b'), "btn-settings",
        "btn-send-files", "btn-send-clipboard", "quick-text-input", "btn-send-text", "act-copy-f1", "act-copy-file-f2",
        "act-reveal-f2" };
    std::vector<std::string> walked;
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(&window(), Qt::Key_Tab);
        auto* focused = window().activeFocusItem();
        walked.push_back(focused ? focused->objectName().toStdString() : "");
    }
    EXPECT_EQ(walked, expected);

    // Return picks a pill; Space opens the settings; Escape closes them.
    item("peer-" + hexOf('b'))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_EQ(app().selectedHex(), hexOf('b'));
    item("btn-settings")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window(), Qt::Key_Space);
    stage->settle();
    EXPECT_TRUE(app().settingsOpen());
    // Inside the sheet Tab reaches its controls, the switches among them.
    std::vector<std::string> inSheet;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(&window(), Qt::Key_Tab);
        inSheet.push_back(window().activeFocusItem() ? window().activeFocusItem()->objectName().toStdString() : "");
    }
    EXPECT_NE(std::find(inSheet.begin(), inSheet.end(), "switch-auto-accept"), inSheet.end())
        << ::testing::PrintToString(inSheet);
    QTest::keyClick(&window(), Qt::Key_Escape);
    stage->settle();
    EXPECT_FALSE(app().settingsOpen());
}

// Records what the drags that a source item starts carry, read just before Qt deletes each one:
// the offscreen platform ends every drag at once, so no other window can take the drop here.
class DragRecorder final : public QObject {
public:
    explicit DragRecorder(QObject* source) { source->installEventFilter(this); }

    QStringList uriLists;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A new child is not a QDrag yet while its base class is being made.
        if (event->type() == QEvent::ChildAdded && watched != this) {
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        } else if (event->type() == QEvent::DeferredDelete) {
            if (auto* drag = qobject_cast<QDrag*>(watched); drag && drag->mimeData())
                uriLists << QString::fromUtf8(drag->mimeData()->data("text/uri-list"));
        }
        return false;
    }
};

TEST_F(SurfaceTest, AFeedRowStartsADragOfItsFile)
{
    start();
    app().prependFeed(sampleEntry("f1", "file", "in", "alpha", "a b.pdf", "/d/a b.pdf", 10, 0));
    app().prependFeed(sampleEntry("t1", "text", "in", "alpha", "hello", "", 0, 0));
    auto* row = item("feed-f1");
    DragRecorder drags(findItem(row, "feed-drag"));
    const auto dragAcross = [&](QQuickItem* from) {
        const QPoint start = from->mapToScene(QPointF(60, from->height() / 2)).toPoint();
        QTest::mousePress(&window(), Qt::LeftButton, {}, start);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(&window(), start + QPoint(0, 5 * i));
        QTest::mouseRelease(&window(), Qt::LeftButton, {}, start + QPoint(0, 20));
    };
    dragAcross(row);
    ASSERT_TRUE(waitUntil([&] { return !drags.uriLists.isEmpty(); }, 3s));
    EXPECT_EQ(drags.uriLists, QStringList { "file:///d/a%20b.pdf\r\n" });

    // A text entry has no file to drag, and a click is no drag.
    DragRecorder textDrags(findItem(item("feed-t1"), "feed-drag"));
    dragAcross(item("feed-t1"));
    click("feed-f1");
    QTest::qWait(50);
    EXPECT_TRUE(textDrags.uriLists.isEmpty());
    EXPECT_EQ(drags.uriLists.size(), 1);
}

} // namespace
} // namespace zelvi::test
