/*
 * Runs the real QML surface on an application built over a fake shell, and makes the sample data
 * that fills it. The constructor prepares the fake environment, builds the application on it and
 * exposes the application and the hot key status to the view's engine; show() loads the QML only
 * after that, so its bindings find both. Once something has changed, settle() lets queued work and
 * layout finish before items are read. The sample functions hand their data to the application,
 * never to the view.
 */
#include "surface_stage.h"

#include "ui/qml_types.h"

#include <QCoreApplication>
#include <QtQuickTest/quicktest.h>

namespace zelvi::test {

SurfaceStage::SurfaceStage(StageOptions options)
    : options_(std::move(options))
{
    // Set before the application is made, so whatever it reads while being constructed already has
    // the chosen values.
    fake.env.setPlatform(options_.platform);
    fake.env.setPreferredLanguage(options_.language);
    fake.env.setSystemDark(options_.dark);
    fake.env.setDeviceName("Studio");
    // A stage that is given link options must not have this variable, since its tests connect to a
    // peer.
    if (!options_.link)
        fake.env.setVariable("ZELVI_OFFLINE", "1");
    app = std::make_unique<ZelviApp>(fake.shell(), options_.link.value_or(AppOptions {}));
    // The machine's own addresses would make every picture different.
    app->setLanIPs({ "192.168.1.20" });
    AppForeign::expose(view.engine(), *app);
    hotKeyStatus = std::make_unique<HotKeyStatus>(options_.hotKey);
    HotKeyStatus::expose(view.engine(), *hotKeyStatus);
}

// Members go in reverse order of declaration: the view with its engine first, then the hot key
// status, the application and the fake shell. Reordering them in the header could leave the engine
// with objects that are gone.
SurfaceStage::~SurfaceStage() = default;

bool SurfaceStage::show()
{
    return view.load(QUrl(QStringLiteral("qrc:/Zelvi/Surface.qml")),
        { { QStringLiteral("compact"), options_.compact } }, options_.size);
}

QQuickItem* SurfaceStage::item(const QString& objectName) const
{
    return findItem(const_cast<QuickWindow&>(view).window().contentItem(), objectName);
}

void SurfaceStage::settle()
{
    // Twice: work that the first round queues (a popup opening later, effects) runs in the second.
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Polishing comes last in a round because the events handled before it can change the
        // layout.
        QQuickTest::qWaitForPolish(&view.window());
    }
}

zelvipipe::PeerInfo samplePeer(const std::string& alias, char digit, std::chrono::nanoseconds rtt)
{
    zelvipipe::PeerInfo p;
    // `digit` has to be a hex digit, as the result is dereferenced at once: 'a' gives an ID of 32
    // a's. Two peers made with the same digit share one ID.
    p.ID = *zelvipipe::NodeID::fromHex(std::string(32, digit));
    p.Alias = alias;
    p.Platform = "Linux";
    p.IP = "192.168.1.3";
    p.ListenPort = 53319;
    p.RTT = rtt;
    return p;
}

void showPeers(ZelviApp& app, std::vector<zelvipipe::PeerInfo> peers)
{
    app.onPeersUpdated(std::move(peers));
}

void showTransfer(ZelviApp& app, const std::string& name, int percent, int index, int total)
{
    auto p = std::make_shared<activeProgress>();
    p->Name = name;
    p->Percent = percent;
    p->Index = index;
    p->Total = total;
    p->Outgoing = true;
    app.setTransferring(std::move(p));
}

feedItem sampleEntry(const std::string& id, const std::string& kind, const std::string& direction,
    const std::string& peer, const std::string& title, const std::string& path, std::int64_t size,
    std::int64_t agoSeconds)
{
    const auto now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    feedItem item { .ID = id,
        .Kind = kind,
        .Direction = direction,
        .PeerAlias = peer,
        .Title = title,
        .Path = path,
        .Size = size,
        .At = now - agoSeconds };
    // A text entry carries its words twice, as title and as text; other kinds leave Text at its
    // default.
    if (kind == "text")
        item.Text = title;
    return item;
}

void fillFeed(ZelviApp& app)
{
    // Oldest first: each prepend goes on top.
    app.prependFeed(sampleEntry("f4", "file", "in", "Pixel 8", "quarterly-report-final-revised-v3-with-appendix.pdf",
        "/home/me/Downloads/quarterly-report-final-revised-v3-with-appendix.pdf", 4'718'592, 3 * 3600));
    // The ages fall from 10800 s to 20 s as the entries are added, so the list's order and the
    // times agree.
    app.prependFeed(sampleEntry(
        "f3", "image", "in", "Pixel 8", "IMG_2041.jpg", "/home/me/Downloads/IMG_2041.jpg", 1'887'437, 1800));
    app.prependFeed(
        sampleEntry("f2", "file", "out", "MacBook Air", "slides.key", "/home/me/Documents/slides.key", 2'097'152, 300));
    app.prependFeed(sampleEntry("f1", "text", "in", "MacBook Air", "see you at 8, the usual place", "", 0, 20));
}

} // namespace zelvi::test
